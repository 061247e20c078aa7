#pragma once

#include <sys/socket.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "fake_remote.h"
#include "relay/http_client.h"
#include "relay/tls_config.h"
#include "server/http_connection.h"
#include "server/server_state.h"
#include "shell/runtime.h"

namespace nivo::test {

// The local server's connection loop on a loopback port, with a relay state
// that tests choose (their own client settings and TLS roots).  Threaded as
// the program is: the program's runtime, connections spread over its lanes.
class RelayServer {
 public:
  RelayServer(RemoteTarget remote, std::shared_ptr<HttpClient> client,
              TlsConfig tls_config = build_tls_config(), ConnectionTimes times = {})
      : runtime_(start_runtime(2).value()) {
    auto state = std::make_shared<ServerState>();
    state->times = times;
    state->remote = std::move(remote);
    state->http_client = std::move(client);
    state->tls_config = std::move(tls_config);
    state->manifest_cache = std::make_shared<ManifestCache>();
    boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
    boost::asio::ip::tcp::acceptor acceptor(runtime_->context);
    acceptor.open(loopback.protocol());
    acceptor.bind(loopback);
    acceptor.listen();
    port_ = acceptor.local_endpoint().port();
    boost::asio::co_spawn(
        runtime_->context,
        accept_loop(std::move(acceptor), std::move(state), runtime_->lane_contexts()),
        boost::asio::detached);
  }

  std::uint16_t port() const { return port_; }

 private:
  static boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor,
                                                  std::shared_ptr<const ServerState> state,
                                                  std::vector<boost::asio::io_context*> lanes) {
    for (std::size_t turn = 0;; ++turn) {
      auto& lane = *lanes[turn % lanes.size()];
      auto socket = co_await acceptor.async_accept(lane, boost::asio::use_awaitable);
      boost::asio::co_spawn(lane, serve_connection(std::move(socket), state),
                            boost::asio::detached);
    }
  }

  std::shared_ptr<Runtime> runtime_;
  std::uint16_t port_ = 0;
};

// A loopback listener whose backlog is full, so that further connection
// attempts neither succeed nor fail: they wait for a connect time-out.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    acceptor_.listen(0);
    for (int i = 0; i < 4; ++i) {
      fillers_.emplace_back(context_);
      fillers_.back().open(boost::asio::ip::tcp::v4());
      fillers_.back().non_blocking(true);
      // The socket's own connect() waits for completion even when non-blocking.
      auto endpoint = acceptor_.local_endpoint();
      ::connect(fillers_.back().native_handle(), endpoint.data(), endpoint.size());
    }
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_,
                                           {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<boost::asio::ip::tcp::socket> fillers_;
};

// Runs one coroutine to its end on the test thread.  One context serves every
// call, because pooled connections stay bound to the context that opened them.
template <class T>
T run_to_end(boost::asio::awaitable<T> work) {
  static boost::asio::io_context context;
  context.restart();
  std::optional<T> result;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(work)); },
      boost::asio::detached);
  context.run();
  return std::move(*result);
}

inline FakeRemoteOptions tls_remote() {
  FakeRemoteOptions options;
  options.tls = true;
  return options;
}

// For large or many requests: sizes only, and only the last request kept.
inline FakeRemoteOptions lean_remote() {
  FakeRemoteOptions options;
  options.keep_bodies = false;
  options.record_limit = 1;
  return options;
}

inline HttpClientSettings client_settings(
    std::string roots_pem = "", bool follow_redirects = false,
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(20)) {
  HttpClientSettings settings;
  settings.root_certificates_pem = std::move(roots_pem);
  settings.follow_redirects = follow_redirects;
  settings.connect_timeout = connect_timeout;
  return settings;
}

inline std::shared_ptr<HttpClient> client_trusting(const std::string& ca_pem,
                                                   bool follow_redirects = false) {
  HttpClientSettings settings;
  settings.follow_redirects = follow_redirects;
  settings.root_certificates_pem = ca_pem;
  return build_http_client(std::move(settings));
}

}  // namespace nivo::test
