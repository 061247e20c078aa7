/*
 * Filters headers in both directions between the page and the remote service. Each direction has
 * its own list of names to leave out, matched without regard to case by one shared helper. Request
 * headers are filtered as a list, while answer headers are written straight into the head's text,
 * with Set-Cookie values rewritten on the way.
 */
#include "relay/relay_headers.h"

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <string_view>

#include "common/http_header.h"
#include "relay/set_cookie.h"

namespace nivo {
namespace {

namespace beast = boost::beast;

constexpr std::array<std::string_view, 9> kNotForwarded = {
    "host", "connection", "keep-alive", "proxy-connection", "transfer-encoding",
    "te",   "trailer",    "upgrade",    "content-length"};

constexpr std::array<std::string_view, 6> kNotPassedBack = {"connection",       "keep-alive",
                                                            "proxy-connection", "transfer-encoding",
                                                            "upgrade",          "content-length"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view listed_name) {
    return beast::iequals(listed_name, name);
  });
}

}  // namespace

HttpHeaderList headers_for_remote(HttpHeaderList page_headers) {
  std::erase_if(page_headers,
                [](const HttpHeader& header) { return listed(kNotForwarded, header.name); });
  return page_headers;
}

// Text already in `head` stays, and the blank line that ends a head is left to the caller.
void append_headers_for_page(const HttpHeaderList& remote_headers, std::string& head) {
  auto append = [&head](std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
  };
  for (const auto& header : remote_headers) {
    if (listed(kNotPassedBack, header.name)) continue;
    if (!beast::iequals(header.name, "set-cookie")) {
      append(header.name, header.value);
      continue;
    }
    // A cookie is left out when either check refuses it, before or after rewriting; the headers
    // after it still go back.
    auto cookie = set_cookie_for_page(header.value);
    if (cookie && is_header_value(*cookie)) append(header.name, *cookie);
  }
}

}  // namespace nivo
