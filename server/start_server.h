#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "pages/page_store.h"

namespace nivo {

struct ServerSettings {
  std::string remote_base;
  std::optional<boost::asio::ip::address> remote_address;
  std::uint16_t preferred_port = 47321;
  bool allow_port_fallback = true;
  // Accepted connections are served on these in turn; none means `runtime`.
  std::vector<boost::asio::io_context*> connection_contexts;
};

// Binds the loopback listener and starts serving on `runtime`; returns the
// bound address.  Serving goes on for the life of the process.
Result<boost::asio::ip::tcp::endpoint> start_server(boost::asio::io_context& runtime,
                                                    std::shared_ptr<const PageStore> pages,
                                                    const ServerSettings& settings);

}  // namespace nivo
