#pragma once

// A page's chat socket as the service tests hold it.
#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace nivo::test {

namespace socket_client_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using namespace std::chrono_literals;

// One page's socket: connects with the user's cookie and reads frames with a
// time limit.
class SocketClient {
 public:
  SocketClient(std::uint16_t port, const std::string& cookie, const std::string& origin = "") {
    asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    socket_.next_layer().connect(target);
    socket_.set_option(
        websocket::stream_base::decorator([cookie, origin](websocket::request_type& r) {
          r.set(beast::http::field::cookie, cookie);
          if (!origin.empty()) r.set(beast::http::field::origin, origin);
        }));
    socket_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/api/chat.ws", error_);
  }

  bool open() const { return !error_; }
  // Why the last read gave nothing.
  std::string last_error() const { return last_error_.message(); }
  int handshake_status() const { return static_cast<int>(response_.result_int()); }

  void send(const std::string& text, bool binary = false) {
    socket_.binary(binary);
    socket_.write(asio::buffer(text));
  }

  // False once the service has ended the socket.
  bool try_send(const std::string& text) {
    beast::error_code error;
    socket_.text(true);
    socket_.write(asio::buffer(text), error);
    return !error;
  }

  // Reads past any frames until the service ends the socket: its close code,
  // 0 when it ended without one, -1 when still open after `limit`.
  int wait_closed(std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      beast::flat_buffer buffer;
      bool done = false;
      beast::error_code error;
      socket_.async_read(buffer, [&](beast::error_code e, std::size_t) {
        done = true;
        error = e;
      });
      io_.restart();
      io_.run_until(deadline);
      if (!done) break;
      if (error == websocket::error::closed) return socket_.reason().code;
      if (error) return 0;
    }
    socket_.next_layer().cancel();
    io_.restart();
    io_.run();
    return -1;
  }

  // The next frame, or null after `limit`.
  json next(std::chrono::milliseconds limit = 5s) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code error;
    socket_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      done = true;
      error = e;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      socket_.next_layer().cancel();
      io_.restart();
      io_.run();
      return nullptr;
    }
    last_error_ = error;
    if (error) return nullptr;
    return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }

  // The relay opens the service's socket after answering the page's; a typing
  // frame coming back proves the whole path is joined.
  // Returns the typing list this socket received for its own typing.
  json wait_joined() {
    send(R"({"type":"typing","active":true})");
    json own = next_of("typing");
    send(R"({"type":"typing","active":false})");
    next_of("typing");
    return own.is_null() ? nullptr : own["users"];
  }

  // Skips typing frames until one lists exactly `users`.
  json next_typing(const json& users, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      json frame = next_of("typing", std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()));
      if (frame.is_null()) break;
      if (frame["users"] == users) return frame;
    }
    return nullptr;
  }

  // Skips frames until one of `type` arrives.
  json next_of(const std::string& type, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      json frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (frame.is_null()) break;
      if (frame.value("type", "") == type) return frame;
    }
    return nullptr;
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> socket_{io_};
  websocket::response_type response_;
  beast::error_code error_;
  beast::error_code last_error_;
};

}  // namespace socket_client_detail

using socket_client_detail::SocketClient;

}  // namespace nivo::test
