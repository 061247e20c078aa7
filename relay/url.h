#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nivo {

// The parts of an absolute "http://", "https://", "ws://" or "wss://" URL that
// a client needs to reach it.
struct ParsedUrl {
  bool secure = false;  // https or wss
  std::string host;     // IPv6 literals without their brackets
  unsigned short port = 0;
  bool port_written = false;
  std::string target;  // path and query exactly as written; "/" when absent
};

Result<ParsedUrl> parse_url(std::string_view url);

// The Host header value: the host, bracketed when IPv6, with the port only
// when it is not the scheme's default.
std::string host_header(const ParsedUrl& url);

// Where a redirect's Location points, as an absolute URL.
Result<std::string> resolve_location(std::string_view base_url, std::string_view location);

}  // namespace nivo
