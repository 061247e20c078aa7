#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "relay/page_connection.h"

namespace nivo {

// Writes an answer made in memory in the shape the request asked for: its
// HTTP version and keep-alive, and for HEAD the head alone, Content-Length
// included.  Returns whether the answer went out whole.
boost::asio::awaitable<bool> write_answer(
    boost::beast::tcp_stream& stream,
    boost::beast::http::response<boost::beast::http::string_body> response,
    const PageRequestShape& shape);

}  // namespace nivo
