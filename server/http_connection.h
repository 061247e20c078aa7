#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "server/server_state.h"

namespace nivo {

// Serves one accepted connection until the peer closes it or a request
// cannot continue on it.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const ServerState> state);

}  // namespace nivo
