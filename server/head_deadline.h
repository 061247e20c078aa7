#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

namespace nivo {

// The time a page has to send a whole request head.  Moving the deadline
// costs a clock read; the one timer behind it wakes at most once per limit
// and closes the connection only when the deadline has passed, instead of
// being armed and cancelled, each a system call, for every request.
class HeadDeadline {
 public:
  HeadDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit);
  ~HeadDeadline();
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;

  // A head is awaited from now on.
  void start();
  // The head has come.
  void stop();
  // The socket is handed elsewhere: it is no longer watched.
  void forget();

  struct Watch;  // shared with the timer's handler, which may outlive this

 private:
  std::shared_ptr<Watch> watch_;
};

}  // namespace nivo
