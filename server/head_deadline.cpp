/*
 * Closes a socket whose request head takes longer than the limit. Starting and stopping only move
 * or clear a deadline in a shared record, and the timer's handler compares it with the clock, then
 * closes the socket or waits again.
 */
#include "server/head_deadline.h"

#include <boost/asio/steady_timer.hpp>
#include <optional>

namespace nivo {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct HeadDeadline::Watch {
  Watch(asio::ip::tcp::socket& watched, std::chrono::milliseconds head_limit)
      : socket(&watched), limit(head_limit), timer(watched.get_executor()) {}

  asio::ip::tcp::socket* socket;
  const std::chrono::milliseconds limit;
  std::optional<Clock::time_point> deadline;
  asio::steady_timer timer;
  bool armed = false;
};

namespace {

void arm(const std::shared_ptr<HeadDeadline::Watch>& watch, Clock::time_point at);

void on_wake(const std::shared_ptr<HeadDeadline::Watch>& watch,
             const boost::system::error_code& error) {
  watch->armed = false;
  // Cancelling ends the wait with an error, but a wake already queued by then arrives without one;
  // the null socket stops that case.
  if (error || !watch->socket) return;
  auto now = Clock::now();
  if (watch->deadline && now >= *watch->deadline) {
    boost::system::error_code ignored;
    watch->socket->close(ignored);  // the pending read ends with an error
    return;
  }
  // With a 10 s limit, a head awaited at 0 s and again at 4 s has its deadline at 14 s: the wake
  // at 10 s waits 4 s more.
  arm(watch, watch->deadline ? *watch->deadline : now + watch->limit);
}

void arm(const std::shared_ptr<HeadDeadline::Watch>& watch, Clock::time_point at) {
  watch->armed = true;
  watch->timer.expires_at(at);
  watch->timer.async_wait(
      [watch](const boost::system::error_code& error) { on_wake(watch, error); });
}

}  // namespace

HeadDeadline::HeadDeadline(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
    : watch_(std::make_shared<Watch>(socket, limit)) {}

HeadDeadline::~HeadDeadline() {
  forget();
}

void HeadDeadline::start() {
  watch_->deadline = Clock::now() + watch_->limit;
  // An armed timer wakes no later than this deadline; it moves on from there.
  if (!watch_->armed) arm(watch_, *watch_->deadline);
}

void HeadDeadline::stop() {
  watch_->deadline.reset();
}

void HeadDeadline::forget() {
  watch_->socket = nullptr;
  watch_->deadline.reset();
  watch_->timer.cancel();
}

}  // namespace nivo
