/*
 * Takes apart raw request text: query strings, Cookie, Host and Origin values. Each function scans
 * a string_view and reports bad input by leaving it out or returning an empty or false result.
 */
#include "service/request_reading.h"

#include "common/utf8.h"
#include "service/accounts.h"

namespace nivo::service {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits after it stays as it is, so "%4" and "%zz" come through
// unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      out.push_back(char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    // Only the first '=' splits: "a=b=c" gives "b=c", and a bare "a" gives an empty value.
    std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (!is_valid_utf8(key) || !is_valid_utf8(value)) continue;
    // For a repeated key emplace keeps the first value.
    values.emplace(std::move(key), std::move(value));
  }
  return values;
}

std::string session_token_from(std::string_view header) {
  std::string_view name = kSessionCookie;
  while (!header.empty()) {
    auto semicolon = header.find(';');
    std::string_view pair = header.substr(0, semicolon);
    header =
        semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    // Requiring '=' right after the name keeps out cookies whose longer name merely begins with
    // it.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
  }
  return "";
}

bool is_plain_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::string_view origin_authority(std::string_view origin) {
  auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme_end + 3);
  // The returned view points into `origin`, so it must not outlive that text.
  return rest.substr(0, rest.find('/'));
}

}  // namespace nivo::service
