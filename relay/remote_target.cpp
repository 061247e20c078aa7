/*
 * Derives from a base URL the texts needed to reach the remote service: its host, its WebSocket
 * URL and the host and port to connect to. socket_connect_address builds on the rest: it makes the
 * socket URL first and parses that, so the scheme's default port comes from parse_url.
 */
#include "relay/remote_target.h"

#include "relay/url.h"

namespace nivo {
namespace {

std::string_view strip_every_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix))
    text.remove_prefix(prefix.size());
  return text;
}

std::string_view before(std::string_view text, char separator) {
  return text.substr(0, text.find(separator));
}

}  // namespace

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/'))
    text.remove_suffix(1);
  return std::string(text);
}

std::string remote_host(std::string_view base) {
  auto rest = strip_every_prefix(strip_every_prefix(base, "https://"), "http://");
  return std::string(before(before(rest, '/'), ':'));
}

std::string socket_url(std::string_view given_base) {
  auto trimmed = without_trailing_slashes(given_base);
  // This view points into `trimmed`, which has to outlive it.
  std::string_view base = trimmed;
  if (base.starts_with("https://")) {
    return "wss://" + std::string(base.substr(8)) + std::string(kChatSocketPath);
  }
  if (base.starts_with("http://")) {
    return "ws://" + std::string(base.substr(7)) + std::string(kChatSocketPath);
  }
  return "wss://" + std::string(base) + std::string(kChatSocketPath);
}

std::string address_with_port(const boost::asio::ip::address& address, unsigned short port) {
  auto text = address.to_string();
  if (address.is_v6()) text = std::string(1, '[').append(text).append(1, ']');
  return text + ":" + std::to_string(port);
}

std::string socket_connect_address(std::string_view base,
                                   const std::optional<boost::asio::ip::address>& fixed_address) {
  auto url = parse_url(socket_url(base));
  // An empty string is the only sign that the base could not be parsed.
  if (!url) return {};
  // The fixed address stands in for the host name of a TLS base, as for the
  // API client; a port written in the base still counts.
  if (url->secure && fixed_address) {
    return address_with_port(*fixed_address, url->port_written ? url->port : kFixedAddressPort);
  }
  // parse_url strips the brackets of an IPv6 host, so they are put back to keep its colons apart
  // from the port's: "::1" and 80 give "[::1]:80".
  bool ipv6 = url->host.find(':') != std::string::npos;
  return (ipv6 ? "[" + url->host + "]" : url->host) + ":" + std::to_string(url->port);
}

}  // namespace nivo
