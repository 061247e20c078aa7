// WebSocket echo server and load generator for comparing the chat bridge with
// another WebSocket proxy.
//   bench_websocket echo PORT
//   bench_websocket load PORT PATH CONNECTIONS SECONDS
// "load" keeps CONNECTIONS sockets busy, each sending a 64-byte text and
// waiting for its echo, and prints the echoed messages per second.
#include <ostream>  // Beast's verb header needs it first with GCC 12

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Awaits made with this token return the error code as the first element of a tuple instead of
// throwing, so each coroutine below can test it and end with co_return.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Serves one connection until an accept, read or write fails, which includes the peer closing. The
// coroutine owns the socket, so leaving it closes the connection.
asio::awaitable<void> echo_one(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  websocket::stream<beast::tcp_stream> stream(std::move(socket));
  auto [accept_error] = co_await stream.async_accept(kNoThrow);
  if (accept_error) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, read] = co_await stream.async_read(buffer, kNoThrow);
    if (read_error) co_return;
    // The echo goes back as the kind of message that came in, text or binary.
    stream.text(stream.got_text());
    auto [write_error, written] = co_await stream.async_write(buffer.data(), kNoThrow);
    if (write_error) co_return;
    // async_read appends to the buffer, so without emptying it the next echo would carry this
    // message again in front of the new one.
    buffer.consume(buffer.size());
  }
}

// Each accepted socket moves into its own coroutine, so a slow client does not hold up the next
// accept. The acceptor is taken by reference and must outlive this loop; run_echo keeps it on its
// stack while the context runs.
asio::awaitable<void> echo_server(tcp::acceptor& acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error) continue;
    asio::co_spawn(acceptor.get_executor(), echo_one(std::move(socket)), asio::detached);
  }
}

int run_echo(unsigned short port) {
  asio::io_context context(1);
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), port});
  // The port is read back from the socket because PORT 0 lets the system choose one. std::endl
  // flushes, so a waiting script sees the line while the server runs.
  std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
  asio::co_spawn(context, echo_server(acceptor), asio::detached);
  context.run();
  return 0;
}

// Shared by reference between the load_one coroutines and the timers in run_load, so it has to
// stay alive for as long as the context runs them.
struct LoadState {
  std::atomic<bool> running{true};
  std::atomic<long> echoed{0};
  std::atomic<int> failed{0};
};

// One connection with one message in flight at a time, so its rate is bound by the round trip. The
// path is taken by value because the coroutine frame needs its own copy across suspensions.
asio::awaitable<void> load_one(unsigned short port, std::string path, LoadState& state) {
  auto executor = co_await asio::this_coro::executor;
  websocket::stream<beast::tcp_stream> stream(executor);
  auto [connect_error] = co_await beast::get_lowest_layer(stream).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kNoThrow);
  if (connect_error) {
    ++state.failed;
    co_return;
  }
  beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true));
  auto [handshake_error] = co_await stream.async_handshake("127.0.0.1", path, kNoThrow);
  if (handshake_error) {
    ++state.failed;
    co_return;
  }
  const std::string message(64, 'm');
  beast::flat_buffer buffer;
  stream.text(true);
  while (state.running) {
    auto [write_error, written] = co_await stream.async_write(asio::buffer(message), kNoThrow);
    if (write_error) break;
    auto [read_error, read] = co_await stream.async_read(buffer, kNoThrow);
    // The buffer holds just this echo, since the line below empties it: 64 bytes must come back
    // for 64 sent. Left unconsumed, the second echo would make it 128 and end the loop.
    if (read_error || buffer.size() != message.size()) break;
    buffer.consume(buffer.size());
    ++state.echoed;
  }
  // Leaving the loop while the run is still on means an error or an echo of the wrong size, so the
  // connection counts as failed.
  if (state.running) ++state.failed;
  beast::get_lowest_layer(stream).close();
}

int run_load(unsigned short port, const std::string& path, int connections, int seconds) {
  asio::io_context context(1);
  LoadState state;
  for (int i = 0; i < connections; ++i)
    asio::co_spawn(context, load_one(port, path, state), asio::detached);
  // One second of warm-up, then the measured window.
  long before = 0;
  auto started = std::chrono::steady_clock::now();
  asio::steady_timer warm(context, std::chrono::seconds(1));
  // Moves the start of the window past the warm-up: with 50000 echoes at the first second and
  // 550000 at the end of a 10-second run, the rate is 500000 / 10 = 50000.
  warm.async_wait([&](auto) {
    before = state.echoed;
    started = std::chrono::steady_clock::now();
  });
  asio::steady_timer stop(context, std::chrono::seconds(1 + seconds));
  stop.async_wait([&](auto) {
    state.running = false;
    // Stopping the context abandons the echoes still in flight, so run() returns at once rather
    // than waiting for every socket to finish.
    context.stop();
  });
  context.run();
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double rate = static_cast<double>(state.echoed - before) / elapsed;
  std::printf("%.0f %d\n", rate, state.failed.load());
  return state.failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "echo" && argc == 3) return run_echo(static_cast<unsigned short>(std::stoi(argv[2])));
  if (mode == "load" && argc == 6) {
    return run_load(static_cast<unsigned short>(std::stoi(argv[2])), argv[3], std::stoi(argv[4]),
                    std::stoi(argv[5]));
  }
  std::cerr << "usage: bench_websocket echo PORT | load PORT PATH CONNECTIONS SECONDS\n";
  return 2;
}
