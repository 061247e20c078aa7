// Reads back what a server wrote on one connection as HTTP answers, strictly,
// so that the fuzz targets can state what a page would have seen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/http_header.h"

namespace nivo::fuzz {

struct ReadAnswer {
  unsigned version = 0;
  unsigned status = 0;
  std::string reason;
  HttpHeaderList headers;
  std::string body;
  bool keep_alive = false;
  // False when the bytes ended before the answer did.
  bool complete = false;
};

struct ReadAnswers {
  std::vector<ReadAnswer> answers;
  // Why the bytes are not a run of answers; empty when they are.
  std::string malformed;
  // What came after a 101 answer (no longer HTTP).
  std::string_view switched;
};

// Reads answers until the bytes end; `head_only[i]` says whether the i-th
// answer is one to HEAD (no body whatever its length says).
ReadAnswers read_answers(std::string_view bytes, const std::vector<bool>& head_only);

// True when every line of the head ends in CR LF and no other control byte
// than a tab appears in it: nothing in it can pass for a line break.
bool head_has_clean_lines(std::string_view head);

}  // namespace nivo::fuzz
