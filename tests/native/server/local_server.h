#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "server/start_server.h"

namespace nivo::test {

// The local server on a free loopback port, served by two threads.
class LocalServer {
 public:
  explicit LocalServer(std::shared_ptr<const PageStore> pages,
                       std::string remote_base = "http://127.0.0.1:9") {
    ServerSettings settings{remote_base, std::nullopt, 0, true, {}};
    auto bound = start_server(runtime_, std::move(pages), settings);
    if (bound) port_ = bound->port();
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { runtime_.run(); });
  }
  ~LocalServer() {
    runtime_.stop();
    for (auto& thread : threads_)
      thread.join();
  }
  unsigned short port() const { return port_; }

 private:
  boost::asio::io_context runtime_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace nivo::test
