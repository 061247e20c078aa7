/*
 * Rewrites a remote Set-Cookie value so that a page on the loopback origin can keep the cookie.
 * The bytes are checked first; then the value is split at semicolons, some parts are dropped or
 * replaced, and the rest is joined again. For example, "a=1; Domain=x; Secure; SameSite=None"
 * becomes "a=1; SameSite=Lax".
 */
#include "relay/set_cookie.h"
#include "common/http_header.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace nivo {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool is_visible_ascii(std::string_view text) {
  // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string rewrite_set_cookie(std::string_view value) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  bool first = true;
  // After the last part `start` is size + 1, which ends the loop.
  while (start <= value.size()) {
    auto end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    auto part = trim(value.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    auto lowered = lower_ascii(part);
    // The first non-empty part is the cookie's own name and value, so a cookie called "domain" is
    // not dropped as an attribute.
    bool attribute = !first;
    first = false;
    if (attribute && (lowered == "secure" || lowered.starts_with("domain="))) continue;
    if (lowered.starts_with("samesite=") &&
        lower_ascii(trim(part.substr(part.find('=') + 1))) == "none") {
      kept.emplace_back("SameSite=Lax");
      continue;
    }
    kept.emplace_back(part);
  }
  std::string joined;
  for (const auto& part : kept) {
    if (!joined.empty()) joined += "; ";
    joined += part;
  }
  return joined;
}

std::optional<std::string> set_cookie_for_page(std::string_view value) {
  if (!is_visible_ascii(value)) return std::nullopt;
  return rewrite_set_cookie(value);
}

}  // namespace nivo
