/*
 * Splits absolute URLs into the parts a client connects with, and builds Host values and redirect
 * targets from such parts. parse_url cuts off the scheme, the fragment, the target and any user
 * info in that order, then separates host and port, and checks their characters only after the
 * cutting. resolve_location parses its base the same way and uses host_header to write the origin
 * of the new URL.
 */
#include "relay/url.h"
#include "common/http_header.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cctype>
#include <charconv>

namespace nivo {
namespace {

// A colon is proof enough, because parse_url ends an ordinary host at its first colon and stores
// IPv6 hosts without brackets.
bool is_ipv6_literal(std::string_view host) {
  return host.find(':') != std::string_view::npos;
}

// The colon counts only when nothing but scheme characters stand before it, so "/a:b" and "?t=1:2"
// are relative, while "mailto:x" has a scheme.
bool has_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(text.begin(), text.begin() + colon, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// A registered name or IPv4 address (RFC 3986 reg-name, without the
// percent form), or the inside of an IPv6 literal: nothing that could end a
// Host header or a request line.
bool is_host_text(std::string_view host, bool ipv6_literal) {
  constexpr std::string_view kNameSpecials = "-._~!$&'()*+,;=";
  return std::all_of(host.begin(), host.end(), [&](char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    if (ipv6_literal) return c == ':' || c == '.';
    return kNameSpecials.find(c) != std::string_view::npos;
  });
}

// Controls, space and DEL would end or split the request line.
bool is_target_text(std::string_view target) {
  return std::none_of(target.begin(), target.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and look like controls; the cast
    // lets them pass.
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view url) {
  ParsedUrl parsed;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("malformed URL: no scheme");
  auto scheme = url.substr(0, scheme_end);
  if (boost::beast::iequals(scheme, "https") || boost::beast::iequals(scheme, "wss")) {
    parsed.secure = true;
  } else if (!boost::beast::iequals(scheme, "http") && !boost::beast::iequals(scheme, "ws")) {
    return fail("malformed URL: unsupported scheme " + lower_ascii(scheme));
  }
  auto rest = url.substr(scheme_end + 3);
  auto fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  auto path_start = rest.find_first_of("/?");
  auto authority = rest.substr(0, path_start);
  parsed.target = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  // The authority already ends at the first slash or question mark, so an at sign in the path is
  // not seen here. The last one in the authority ends the user info, which is dropped.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }

  std::string_view port_text;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("malformed URL: unclosed IPv6 address");
    parsed.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("malformed URL: text after the IPv6 address");
      port_text = after.substr(1);
      parsed.port_written = true;
    }
  } else {
    auto colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      parsed.port_written = true;
    }
  }
  if (parsed.host.empty()) return fail("malformed URL: no host");
  if (!is_host_text(parsed.host, authority.starts_with('['))) {
    return fail("malformed URL: bad host");
  }
  if (!is_target_text(parsed.target)) return fail("malformed URL: bad path");
  if (parsed.port_written) {
    unsigned value = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The number has to fill the whole text: an empty port, "80x", "0" and "65536" are all
    // refused, and a number too large for `value` sets `error`.
    if (error != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return fail("malformed URL: bad port");
    }
    parsed.port = static_cast<unsigned short>(value);
  } else {
    parsed.port = parsed.secure ? 443 : 80;
  }
  return parsed;
}

// Port 8080 on host "::1" gives "[::1]:8080"; port 443 on an https URL gives the host alone.
std::string host_header(const ParsedUrl& url) {
  std::string text = url.host;
  if (is_ipv6_literal(url.host)) text = std::string(1, '[').append(url.host).append(1, ']');
  unsigned short default_port = url.secure ? 443 : 80;
  if (url.port != default_port) text += ":" + std::to_string(url.port);
  return text;
}

Result<std::string> resolve_location(std::string_view base_url, std::string_view location) {
  // A location with its own scheme is returned as it stands, even when the base is malformed, so
  // it still has to go through parse_url before use.
  if (has_scheme(location)) return std::string(location);
  auto base = parse_url(base_url);
  if (!base) return fail(base.error());
  auto scheme = base_url.substr(0, base_url.find("://"));
  if (location.starts_with("//")) return std::string(scheme) + ":" + std::string(location);
  std::string origin = std::string(scheme) + "://" + host_header(*base);
  if (location.starts_with('/')) return origin + std::string(location);
  std::string path = base->target.substr(0, base->target.find('?'));
  if (location.starts_with('?')) return origin + path + std::string(location);
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

}  // namespace nivo
