/*
 * Runs a small HTTP server on its own thread for tests. Connections are accepted in a chain, and
 * the head of the request picks a scripted answer by its target. The test thread scripts answers
 * and reads the recorded targets while the server thread serves, so both sides go through mutex_.
 */
#include "scripted_remote.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>

namespace nivo::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

ScriptedRemote::ScriptedRemote()
    : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // The accept must be pending before the thread starts; with no work queued, run() would return
  // at once.
  accept_next();
  thread_ = std::thread([this] { context_.run(); });
}

ScriptedRemote::~ScriptedRemote() {
  context_.stop();
  thread_.join();
}

void ScriptedRemote::answer(const std::string& target, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[target] = std::move(answer);
}

std::string ScriptedRemote::base() const {
  // The acceptor is bound to port 0, so the system picks a free port and only the acceptor knows
  // it.
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

std::vector<std::string> ScriptedRemote::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ScriptedRemote::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error) return;
    serve(std::make_shared<tcp::socket>(std::move(socket)));
    accept_next();
  });
}

// One request per connection, answered with "Connection: close".
void ScriptedRemote::serve(std::shared_ptr<tcp::socket> socket) {
  // The handler's copies of the pointers keep the socket and buffer alive after serve() returns.
  auto buffer = std::make_shared<asio::streambuf>();
  asio::async_read_until(
      *socket, *buffer, "\r\n\r\n",
      [this, socket, buffer](boost::system::error_code error, size_t) {
        if (error) return;
        std::istream head(buffer.get());
        std::string method, target;
        // From "GET /js/x.js HTTP/1.1" this takes "GET" and "/js/x.js"; the rest of the head is
        // ignored.
        head >> method >> target;
        ScriptedAnswer answer{404, "", false};
        {
          std::lock_guard lock(mutex_);
          // Recorded before the reply is written, so a client that has its answer can count on
          // targets() holding the request.
          targets_.push_back(target);
          if (auto it = answers_.find(target); it != answers_.end()) answer = it->second;
          if (answer.stall) {
            stalled_.push_back(socket);  // open and silent until the remote stops
            return;
          }
        }
        // asio::buffer does not copy the text, so the write handler shares ownership of it until
        // the write ends.
        auto reply = std::make_shared<std::string>(
            "HTTP/1.1 " + std::to_string(answer.status) + " Whatever\r\nContent-Length: " +
            std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body);
        asio::async_write(*socket, asio::buffer(*reply),
                          [socket, reply](boost::system::error_code, size_t) {
                            boost::system::error_code ignored;
                            socket->shutdown(tcp::socket::shutdown_both, ignored);
                          });
      });
}

}  // namespace nivo::test
