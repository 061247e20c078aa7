/*
 * Maps a numeric HTTP status code to its reason phrase through a constant table compiled into the
 * program. The lookup is a binary search over that table, so its rows must stay in ascending code
 * order. A code missing from the table yields a fixed placeholder, so callers get printable text
 * for whatever number a server sends.
 */
#include "updater/reason_phrase.h"

#include <algorithm>
#include <array>
#include <utility>

namespace nivo {
namespace {

using Phrase = std::pair<unsigned, std::string_view>;

// Sorted by code for the binary search below.
constexpr std::array kPhrases = {
    Phrase{100, "Continue"},
    Phrase{101, "Switching Protocols"},
    Phrase{102, "Processing"},
    Phrase{103, "Early Hints"},
    Phrase{200, "OK"},
    Phrase{201, "Created"},
    Phrase{202, "Accepted"},
    Phrase{203, "Non-Authoritative Information"},
    Phrase{204, "No Content"},
    Phrase{205, "Reset Content"},
    Phrase{206, "Partial Content"},
    Phrase{207, "Multi-Status"},
    Phrase{208, "Already Reported"},
    Phrase{226, "IM Used"},
    Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"},
    Phrase{302, "Found"},
    Phrase{303, "See Other"},
    Phrase{304, "Not Modified"},
    Phrase{305, "Use Proxy"},
    Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"},
    Phrase{400, "Bad Request"},
    Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"},
    Phrase{403, "Forbidden"},
    Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"},
    Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"},
    Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"},
    Phrase{410, "Gone"},
    Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"},
    Phrase{413, "Payload Too Large"},
    Phrase{414, "URI Too Long"},
    Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"},
    Phrase{417, "Expectation Failed"},
    Phrase{418, "I'm a teapot"},
    Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Entity"},
    Phrase{423, "Locked"},
    Phrase{424, "Failed Dependency"},
    Phrase{425, "Too Early"},
    Phrase{426, "Upgrade Required"},
    Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"},
    Phrase{431, "Request Header Fields Too Large"},
    Phrase{451, "Unavailable For Legal Reasons"},
    Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"},
    Phrase{502, "Bad Gateway"},
    Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"},
    Phrase{505, "HTTP Version Not Supported"},
    Phrase{506, "Variant Also Negotiates"},
    Phrase{507, "Insufficient Storage"},
    Phrase{508, "Loop Detected"},
    Phrase{510, "Not Extended"},
    Phrase{511, "Network Authentication Required"},
};

}  // namespace

// The returned view points at a string literal, either from the table or the placeholder, so it
// stays valid for the whole run and the caller has nothing to free.
std::string_view standard_reason_phrase(unsigned code) {
  // Finds the first row whose code is not less than the wanted one. A row added out of order could
  // make this search miss codes that are present.
  auto it =
      std::lower_bound(kPhrases.begin(), kPhrases.end(), code,
                       [](const Phrase& phrase, unsigned wanted) { return phrase.first < wanted; });
  // lower_bound gives a position, not a match: 306 lands on the 307 row and is rejected by the
  // code comparison, while 600 lands on end(), which must be tested first because it cannot be
  // dereferenced.
  if (it == kPhrases.end() || it->first != code) return "<unknown status code>";
  return it->second;
}

}  // namespace nivo
