#pragma once

// A remote that answers with bytes the test writes by hand, for answers no
// well-behaved server sends: extra bytes after an answer, odd transfer
// codings, a connection closed instead of an answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivo::test {

struct RawAnswer {
  std::string bytes;         // written as they are
  bool close_after = false;  // then close the connection
  std::string later;         // written `later_ms` after `bytes`
  int later_ms = 0;
};

class RawRemote {
 public:
  // `respond(n, request)`: the answer to the n-th request (from 0) over all
  // connections; `request` is the head and the Content-Length body.
  explicit RawRemote(std::function<RawAnswer(int, const std::string&)> respond)
      : respond_(std::move(respond)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawRemote() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int connection : connections_)
      shutdown(connection, SHUT_RDWR);
    for (auto& worker : workers_)
      worker.join();
  }

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests_seen() const { return seen_.load(); }
  int connections_accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.push_back(connection);
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  // One request: the head up to the blank line and a Content-Length body.
  static bool read_request(int connection, std::string& pending, std::string& request) {
    for (;;) {
      auto end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t body = 0;
        auto at = pending.find("Content-Length: ");
        if (at != std::string::npos && at < end) body = std::stoul(pending.substr(at + 16));
        if (pending.size() >= end + 4 + body) {
          request = pending.substr(0, end + 4 + body);
          pending.erase(0, end + 4 + body);
          return true;
        }
      }
      char chunk[4096];
      auto got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      pending.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void serve(int connection) {
    std::string pending, request;
    while (read_request(connection, pending, request)) {
      auto answer = respond_(seen_++, request);
      if (!answer.bytes.empty())
        send(connection, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
      if (!answer.later.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.later_ms));
        send(connection, answer.later.data(), answer.later.size(), MSG_NOSIGNAL);
      }
      if (answer.close_after) break;
    }
    shutdown(connection, SHUT_RDWR);
  }

  std::function<RawAnswer(int, const std::string&)> respond_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> seen_{0};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

inline RawAnswer send_bytes(std::string bytes) {
  RawAnswer answer;
  answer.bytes = std::move(bytes);
  return answer;
}

inline RawAnswer send_and_close(std::string bytes) {
  RawAnswer answer = send_bytes(std::move(bytes));
  answer.close_after = true;
  return answer;
}

inline RawAnswer send_then(std::string bytes, std::string later, int later_ms) {
  RawAnswer answer = send_bytes(std::move(bytes));
  answer.later = std::move(later);
  answer.later_ms = later_ms;
  return answer;
}

// A complete answer with a Content-Length body.
inline std::string answer_bytes(const std::string& body, const std::string& extra_headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "\r\n" + body;
}

}  // namespace nivo::test
