#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <optional>
#include <string_view>

namespace nivo::service {

// Sends one state line ("READY=1", "STOPPING=1", "WATCHDOG=1") to the service
// manager through the datagram socket named in NOTIFY_SOCKET. False when no
// manager waits for it (run by hand) or the socket cannot be reached.
bool notify_service_manager(std::string_view state);

// How often to tell the manager the service is alive: half of WATCHDOG_USEC,
// when the watchdog is set and meant for this process.
std::optional<std::chrono::microseconds> watchdog_ping_interval();

// Keep-alives sent by a timer on the serving threads, so that they stop when
// those threads stop turning.
class WatchdogPings {
 public:
  WatchdogPings(boost::asio::io_context& io, std::chrono::microseconds interval)
      : timer_(io), interval_(interval) {}
  void start();

 private:
  void schedule();

  boost::asio::steady_timer timer_;
  std::chrono::microseconds interval_;
};

}  // namespace nivo::service
