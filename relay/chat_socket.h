#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "relay/remote_target.h"
#include "relay/tls_config.h"

namespace nivo {

// Takes over a local connection that asked for "/api/chat.ws".
boost::asio::awaitable<void> accept_chat_socket(
    const RemoteTarget& remote, TlsConfig tls_config, boost::beast::tcp_stream stream,
    boost::beast::flat_buffer buffer,
    boost::beast::http::request<boost::beast::http::empty_body> request);

}  // namespace nivo
