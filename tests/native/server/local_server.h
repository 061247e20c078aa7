#pragma once

#include <memory>

#include "server/start_server.h"
#include "shell/runtime.h"

namespace nivo::test {

// The local server on a free loopback port, threaded as the program is: the
// program's runtime with two lanes.
class LocalServer {
 public:
  explicit LocalServer(std::shared_ptr<const PageStore> pages,
                       std::string remote_base = "http://127.0.0.1:9")
      : runtime_(start_runtime(2).value()) {
    ServerSettings settings{remote_base, std::nullopt, 0, true, runtime_->lane_contexts()};
    auto bound = start_server(runtime_->context, std::move(pages), settings);
    if (bound) port_ = bound->port();
  }
  unsigned short port() const { return port_; }

 private:
  std::shared_ptr<Runtime> runtime_;
  unsigned short port_ = 0;
};

}  // namespace nivo::test
