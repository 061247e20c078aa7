/*
 * Plays a remote server from a script: accept_loop() starts one answer() coroutine per connection,
 * and these take parts from a single ScriptState. The position in the script is shared by the
 * connections, so parts go out in the order requests are read, not per connection. The coroutines
 * hold the state by shared pointer and can finish after the ScriptedRemote is destroyed, provided
 * the context still runs.
 */
#include "tests/fuzz/scripted_remote.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <list>

namespace nivo::fuzz {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// `ended` means that the sending side is shut; requests are still read from the socket and
// recorded.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool ended = false;

  void end() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    ended = true;
  }
};

}  // namespace

// The acceptor is bound and listening once constructed, with a port picked by the system, so
// port() works before the context runs.
struct ScriptState {
  explicit ScriptState(asio::io_context& context)
      : acceptor(context, {asio::ip::address_v4::loopback(), 0}) {}
  tcp::acceptor acceptor;
  std::vector<std::string> parts;
  std::size_t next_part = 0;
  std::vector<ScriptedRemote::Served> served;
  std::list<std::shared_ptr<Connection>> open;
  bool stopping = false;
};

namespace {

asio::awaitable<void> answer(std::shared_ptr<ScriptState> state,
                             std::shared_ptr<Connection> connection) {
  // Outlives the parser of each request, since one read may already take in the start of the next
  // request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    auto [error, read] = co_await http::async_read(connection->socket, buffer, parser, kNoThrow);
    if (error) break;
    // This reference is used up before the next co_await: while suspended, another connection may
    // grow the vector or start() may clear it.
    auto& served = state->served.emplace_back();
    served.target = std::string(parser.get().target());
    if (connection->ended) continue;
    if (state->next_part == state->parts.size()) {
      connection->end();
      continue;
    }
    served.part = state->next_part;
    const auto& part = state->parts[state->next_part++];
    auto [write_error, written] =
        co_await asio::async_write(connection->socket, asio::buffer(part), kNoThrow);
    if (write_error) break;
    // With two parts and two connections, the first request takes part 0 and the other
    // connection's takes part 1, which half-closes that second connection alone. The first stays
    // open until its next request finds no part left, or until end_all().
    if (state->next_part == state->parts.size()) connection->end();
  }
  state->open.remove(connection);
  boost::system::error_code ignored;
  connection->socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ScriptState> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kNoThrow);
    // Tested before the error, because closing the acceptor fails the pending accept, and retrying
    // that would never end.
    if (state->stopping) co_return;
    if (error) continue;
    auto connection = std::make_shared<Connection>(std::move(socket));
    state->open.push_back(connection);
    asio::co_spawn(state->acceptor.get_executor(), answer(state, connection), asio::detached);
  }
}

}  // namespace

ScriptedRemote::ScriptedRemote(asio::io_context& context)
    : state_(std::make_shared<ScriptState>(context)) {
  asio::co_spawn(context, accept_loop(state_), asio::detached);
}

ScriptedRemote::~ScriptedRemote() {
  state_->stopping = true;
  close_all();
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t ScriptedRemote::port() const {
  return state_->acceptor.local_endpoint().port();
}

// Open connections carry over: one not yet half-closed takes parts of the new script, an ended one
// gets none.
void ScriptedRemote::start(std::vector<std::string> parts) {
  state_->parts = std::move(parts);
  state_->next_part = 0;
  state_->served.clear();
}

bool ScriptedRemote::end_all() {
  bool any = false;
  for (auto& connection : state_->open) {
    if (connection->ended) continue;
    connection->end();
    any = true;
  }
  return any;
}

// The list is left alone here; each answer() removes its own connection when its read or write
// fails.
void ScriptedRemote::close_all() {
  for (auto& connection : state_->open) {
    boost::system::error_code ignored;
    connection->socket.close(ignored);
  }
}

const std::vector<ScriptedRemote::Served>& ScriptedRemote::served() const {
  return state_->served;
}

}  // namespace nivo::fuzz
