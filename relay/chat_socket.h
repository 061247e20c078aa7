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
  // How long opening the remote chat socket may take: connection, TLS and
  // handshake together.
  std::chrono::milliseconds connect_timeout{20'000};
};

// Takes over a local connection that asked for "/api/chat.ws": opens the
// remote chat socket first and only then accepts the page's upgrade, so that
// nothing the remote sends after its answer can miss the page; a remote
// refusal becomes the page's (its 4xx or 5xx status, else 502).  Then bridges
// the two sockets until either side goes away.  The stream's executor must
// be run by one thread, as each of the runtime's lanes is.
boost::asio::awaitable<void> accept_chat_socket(
    ChatBridgeSettings settings, boost::beast::tcp_stream stream, boost::beast::flat_buffer buffer,
    boost::beast::http::request<boost::beast::http::empty_body> request);

boost::asio::awaitable<void> accept_chat_socket(
    const RemoteTarget& remote, TlsConfig tls_config, boost::beast::tcp_stream stream,
    boost::beast::flat_buffer buffer,
    boost::beast::http::request<boost::beast::http::empty_body> request);

}  // namespace nivo
