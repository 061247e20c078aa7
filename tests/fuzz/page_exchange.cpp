/*
 * Runs one connection through serve_connection() over a socket pair, with the page played by two
 * coroutines: one writes the request bytes and half-closes, the other collects what comes back.
 * Both coroutines and the server's completion handler share one Ends, and nothing moves until the
 * caller runs the context. The exchange is finished once the server's side has ended and the
 * page's reader has stopped, in whichever order. fuzz_server_state() prepares the state that such
 * an exchange is given.
 */
#include "tests/fuzz/page_exchange.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <iostream>

#include "pages/page_store.h"
#include "relay/http_client.h"
#include "relay/tls_config.h"
#include "server/http_connection.h"

namespace nivo::fuzz {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::local::stream_protocol;

namespace {

// Errors come back as values. A thrown one would leave the reading coroutine before it sets
// page_done, and finished() would stay false.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A socket pair stands in for an accepted loopback connection: the loop only
// reads and writes it, and no port or TIME_WAIT is spent per input.
std::array<int, 2> socket_pair() {
  std::array<int, 2> fds{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    std::cerr << "socketpair failed\n";
    std::abort();
  }
  return fds;
}

}  // namespace

// Held by shared pointer because the coroutines may still be suspended on the socket and these
// strings after the PageExchange is gone.
struct PageExchange::Ends {
  explicit Ends(asio::io_context& context) : page(context) {}
  stream_protocol::socket page;
  std::string sent;
  std::string received;
  bool server_done = false;
  bool page_done = false;
};

PageExchange::PageExchange(asio::io_context& context, std::shared_ptr<const ServerState> state,
                           std::string sent, std::optional<std::size_t> leave_after)
    : ends_(std::make_shared<Ends>(context)) {
  auto fds = socket_pair();
  tcp::socket server(context);
  // serve_connection() takes a tcp::socket, so the Unix descriptor is wrapped as one. Each socket
  // owns its descriptor from here on and closes it.
  server.assign(tcp::v4(), fds[0]);
  ends_->page.assign(stream_protocol(), fds[1]);
  ends_->sent = std::move(sent);

  auto ends = ends_;
  // The handler runs whether the loop returns or throws, so either way counts as the server being
  // done.
  asio::co_spawn(context, serve_connection(std::move(server), std::move(state)),
                 [ends](std::exception_ptr) { ends->server_done = true; });
  asio::co_spawn(
      context,
      [ends]() -> asio::awaitable<void> {
        // Writing runs beside reading, so a large answer cannot leave both sides waiting on full
        // buffers. A failed write is no fault: the server may close before it has read everything.
        co_await asio::async_write(ends->page, asio::buffer(ends->sent), kNoThrow);
        boost::system::error_code ignored;
        ends->page.shutdown(stream_protocol::socket::shutdown_send, ignored);
      },
      asio::detached);
  asio::co_spawn(
      context,
      [ends, leave_after]() -> asio::awaitable<void> {
        std::array<char, 16 * 1024> piece;
        for (;;) {
          auto [error, read] = co_await ends->page.async_read_some(asio::buffer(piece), kNoThrow);
          ends->received.append(piece.data(), read);
          if (error) break;
          // The limit counts bytes over all reads and is checked after each one. With a limit of 1
          // and a first read of 500 bytes, the page closes holding all 500; a limit of 0 also
          // waits for a first read.
          if (leave_after && ends->received.size() >= *leave_after) {
            boost::system::error_code ignored;
            ends->page.close(ignored);
            break;
          }
        }
        ends->page_done = true;
      },
      asio::detached);
}

// Closing makes pending page operations fail, but their coroutines end only when the context runs
// again.
PageExchange::~PageExchange() {
  boost::system::error_code ignored;
  ends_->page.close(ignored);
}

bool PageExchange::finished() const {
  return ends_->server_done && ends_->page_done;
}

const std::string& PageExchange::received() const {
  return ends_->received;
}

std::shared_ptr<const ServerState> fuzz_server_state(std::shared_ptr<PageStore> pages,
                                                     std::uint16_t remote_port,
                                                     std::chrono::milliseconds patience) {
  auto loopback = asio::ip::make_address("127.0.0.1");
  auto server = std::make_shared<ServerState>();
  server->pages = std::move(pages);
  server->remote = {"http://127.0.0.1:" + std::to_string(remote_port), loopback};
  server->http_client = build_http_client("127.0.0.1", loopback, false);
  server->tls_config = build_tls_config();
  server->manifest_cache = std::make_shared<ManifestCache>();
  server->times.request_head = patience;
  server->times.body_progress = patience;
  return server;
}

}  // namespace nivo::fuzz
