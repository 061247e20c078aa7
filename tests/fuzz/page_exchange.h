// One page connection to the local server's connection loop, in process: the
// page writes its bytes, half-closes and reads until the server closes, or
// closes the connection itself once it has read `leave_after` bytes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/server_state.h"

namespace nivo::fuzz {

// The server's state for one fuzz target: the given pages, the relay pointed
// at a loopback port, and short waits for request heads and bodies.
std::shared_ptr<const ServerState> fuzz_server_state(std::shared_ptr<PageStore> pages,
                                                     std::uint16_t remote_port,
                                                     std::chrono::milliseconds patience);

class PageExchange {
 public:
  // Starts the exchange on `context`; it runs as the context runs.
  PageExchange(boost::asio::io_context& context, std::shared_ptr<const ServerState> state,
               std::string sent, std::optional<std::size_t> leave_after = std::nullopt);
  ~PageExchange();
  PageExchange(const PageExchange&) = delete;
  PageExchange& operator=(const PageExchange&) = delete;

  // The server has left the connection and the page has read to its end.
  bool finished() const;

  // Everything the server wrote to the page.
  const std::string& received() const;

 private:
  struct Ends;
  std::shared_ptr<Ends> ends_;
};

}  // namespace nivo::fuzz
