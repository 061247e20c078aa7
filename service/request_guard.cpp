/*
 * Decides by text comparison alone whether an Origin or a Content-Type value is acceptable, with
 * no state and no allocation.
 */
#include "service/request_guard.h"

#include <algorithm>

namespace nivo::service {
namespace {

// Folds only A-Z; other bytes must match exactly, and texts of different length are unequal.
bool same_ascii_text(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "http://127.0.0.1:PORT", "http://localhost:PORT" or "http://[::1]:PORT".
bool is_loopback_page_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  std::string_view authority = origin.substr(kScheme.size());
  // Each host ends in its colon and the rest must be digits, so "localhostx:80" and
  // "localhost:80/a" both fail.
  for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"})
    if (authority.starts_with(host) && is_port(authority.substr(host.size()))) return true;
  return false;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_allowed_origin(std::string_view origin, const std::vector<std::string>& own) {
  if (is_loopback_page_origin(origin)) return true;
  return std::ranges::any_of(own, [origin](const std::string& mine) {
    // An empty entry in `own` is skipped, otherwise it would match an empty Origin.
    return !mine.empty() && same_ascii_text(origin, mine);
  });
}

bool is_json_content_type(std::string_view content_type) {
  // "Application/JSON ; charset=utf-8" is cut to "Application/JSON " and then trimmed; without a
  // semicolon the whole value is compared.
  return same_ascii_text(trimmed(content_type.substr(0, content_type.find(';'))),
                         "application/json");
}

}  // namespace nivo::service
