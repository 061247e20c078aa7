#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <string>

#include "relay/remote_target.h"
#include "relay/tls_config.h"

namespace nivo {

// What one chat bridge needs to reach the remote chat socket.
struct ChatBridgeSettings {
  RemoteTarget remote;
  TlsConfig tls_config;
  std::chrono::milliseconds connect_timeout{20'000};
};

// Takes over a local connection that asked for "/api/chat.ws": answers the
// WebSocket upgrade (or refuses it) and bridges the socket to the remote chat
// socket until either side goes away.
boost::asio::awaitable<void> accept_chat_socket(
    ChatBridgeSettings settings, boost::beast::tcp_stream stream, boost::beast::flat_buffer buffer,
    boost::beast::http::request<boost::beast::http::empty_body> request);

boost::asio::awaitable<void> accept_chat_socket(
    const RemoteTarget& remote, TlsConfig tls_config, boost::beast::tcp_stream stream,
    boost::beast::flat_buffer buffer,
    boost::beast::http::request<boost::beast::http::empty_body> request);

// Connects the page's upgraded socket to the remote chat socket, carrying
// `cookie` (empty for none) over, and pumps messages both ways.
// `page_bytes`: what the page sent after its upgrade request.  Any failure
// before pumping drops the page's socket without a close frame.
boost::asio::awaitable<void> bridge_chat_socket(boost::asio::ip::tcp::socket& page,
                                                std::string page_bytes, ChatBridgeSettings settings,
                                                std::string cookie);

}  // namespace nivo
