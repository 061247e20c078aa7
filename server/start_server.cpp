/*
 * Opens the loopback listener and keeps accepting connections on it. start_server binds first, so
 * a port failure is returned before any state is built, then fills one ServerState that all
 * connections share and hands it to accept_loop. The loop runs on the runtime context, while the
 * connections themselves are spread over the configured contexts, which are held as plain pointers
 * and must outlive the serving.
 */
#include "server/start_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <iostream>

#include "platform/allocator_tuning.h"
#include "platform/os_error.h"
#include "relay/remote_target.h"
#include "server/http_connection.h"

namespace nivo {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

Result<tcp::acceptor> bind_loopback(asio::io_context& runtime, std::uint16_t port) {
  tcp::acceptor acceptor(runtime);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if the ones before it succeeded, so `error` keeps the first failure.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(os_error_text(error));
  return acceptor;
}

// These errors concern a single client, so the loop accepts again at once instead of pausing.
bool belongs_to_one_peer(const boost::system::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::connection_aborted ||
         error == asio::error::connection_reset;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const ServerState> state,
                                  std::vector<asio::io_context*> contexts) {
  auto executor = co_await asio::this_coro::executor;
  for (std::size_t turn = 0;; ++turn) {
    // Contexts take turns: with two, turns 0, 1, 2 go to the first, the second and the first
    // again. The list must not be empty, or the remainder would divide by zero.
    auto& context = *contexts[turn % contexts.size()];
    auto [error, socket] =
        co_await acceptor.async_accept(context, asio::as_tuple(asio::use_awaitable));
    if (!error) {
      // The socket was accepted onto this same context, so its coroutine and its I/O share one
      // executor.
      asio::co_spawn(context, serve_connection(std::move(socket), state), asio::detached);
      continue;
    }
    if (belongs_to_one_peer(error)) continue;
    // Out of descriptors and the like: give the system a moment.
    asio::steady_timer pause(executor, std::chrono::seconds(1));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

Result<tcp::acceptor> bind_with_fallback(asio::io_context& runtime,
                                         const ServerSettings& settings) {
  if (settings.preferred_port != 0) {
    auto preferred = bind_loopback(runtime, settings.preferred_port);
    // Without permission to fall back, the failure itself is returned to the caller.
    if (preferred || !settings.allow_port_fallback) return preferred;
    std::cerr << "port " << settings.preferred_port << " is busy (" << preferred.error()
              << "); using a free port" << std::endl;
  }
  // Port 0 lets the system pick a free port.
  return bind_loopback(runtime, 0);
}

}  // namespace

Result<tcp::endpoint> start_server(asio::io_context& runtime,
                                   std::shared_ptr<const PageStore> pages,
                                   const ServerSettings& settings) {
  auto bound = bind_with_fallback(runtime, settings);
  if (!bound) return fail("Не удалось открыть график\n" + bound.error());

  tcp::acceptor acceptor = std::move(bound).value();
  boost::system::error_code error;
  // Asked from the socket, because after a fallback the settings do not hold the real port.
  auto endpoint = acceptor.local_endpoint(error);
  if (error) return fail(os_error_text(error));

  auto state = std::make_shared<ServerState>();
  state->pages = std::move(pages);
  state->remote =
      RemoteTarget{without_trailing_slashes(settings.remote_base), settings.remote_address};
  state->http_client =
      build_http_client(remote_host(state->remote.remote_base), settings.remote_address, false);
  state->tls_config = build_tls_config();
  state->manifest_cache = std::make_shared<ManifestCache>();

  keep_freed_memory_for_reuse();
  auto contexts = settings.connection_contexts;
  if (contexts.empty()) contexts.push_back(&runtime);
  asio::co_spawn(runtime, accept_loop(std::move(acceptor), std::move(state), std::move(contexts)),
                 asio::detached);
  return endpoint;
}

}  // namespace nivo
