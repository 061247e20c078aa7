#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nivo {

// Where the remote service is: its base URL and, optionally, the address to
// connect to instead of resolving the base's host name.
struct RemoteTarget {
  std::string remote_base;  // without trailing "/"
  std::optional<boost::asio::ip::address> remote_address;
};

inline constexpr std::string_view kChatSocketPath = "/api/chat.ws";
inline constexpr unsigned short kFixedAddressPort = 443;

std::string without_trailing_slashes(std::string_view text);

// The host of a base URL: scheme prefixes, path and port removed.
std::string remote_host(std::string_view base);

// The WebSocket URL of the remote chat socket.
std::string socket_url(std::string_view base);

// The "host:port" text the chat bridge opens its TCP connection to.
std::string socket_connect_address(std::string_view base,
                                   const std::optional<boost::asio::ip::address>& fixed_address);

// An address with a port as text; IPv6 in square brackets.
std::string address_with_port(const boost::asio::ip::address& address, unsigned short port);

}  // namespace nivo
