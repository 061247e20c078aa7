#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "service/api_types.h"
#include "service/chat_hub.h"

namespace nivo::service {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Accepts the upgrade and runs the socket until either side ends it: typing
// frames go to the hub, the hub's frames go out through a bounded queue.
boost::asio::awaitable<void> run_chat_socket(boost::beast::tcp_stream stream,
                                             UpgradeRequest request, SessionUser user,
                                             ChatHub& hub);
boost::asio::awaitable<void> run_chat_socket(
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream, UpgradeRequest request,
    SessionUser user, ChatHub& hub);

}  // namespace nivo::service
