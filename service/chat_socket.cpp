#include "service/chat_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

#include "service/json_input.h"

namespace nivo::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A page that reads nothing cannot make the service hold its frames forever.
constexpr std::size_t kMaxQueuedFrames = 1024;
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxIncomingFrame = 16 * 1024;
// A peer that never answers our close frame (or sends half a frame and
// stops) is cut off after this long instead of holding the socket.
constexpr auto kCloseDeadline = std::chrono::seconds(2);

// The page sends a typing frame on each start and stop and every 2 s while
// typing goes on, so a few frames a second is all a person produces. Frames
// over the budget are ignored; a socket that keeps sending into an empty
// budget is a flood and is closed.
class FrameBudget {
 public:
  static constexpr double kBurst = 20;
  static constexpr double kPerSecond = 5;
  static constexpr int kMaxIgnoredInARow = 50;

  enum class Verdict { take, ignore, flood };

  Verdict spend() {
    auto now = std::chrono::steady_clock::now();
    double earned = std::chrono::duration<double>(now - refilled_).count() * kPerSecond;
    tokens_ = std::min(kBurst, tokens_ + earned);
    refilled_ = now;
    if (tokens_ >= 1) {
      tokens_ -= 1;
      ignored_in_a_row_ = 0;
      return Verdict::take;
    }
    return ++ignored_in_a_row_ >= kMaxIgnoredInARow ? Verdict::flood : Verdict::ignore;
  }

 private:
  double tokens_ = kBurst;
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
  int ignored_in_a_row_ = 0;
};

template <class Stream>
class SocketPeer : public ChatPeer, public std::enable_shared_from_this<SocketPeer<Stream>> {
 public:
  // The socket's executor is the connection's strand: the writer here and the
  // reader in run_socket never touch the socket at the same time.
  SocketPeer(std::shared_ptr<websocket::stream<Stream>> socket, std::int64_t user_id,
             std::string session)
      : socket_(std::move(socket)),
        user_id_(user_id),
        session_(std::move(session)),
        strand_(socket_->get_executor()),
        close_deadline_(strand_) {}

  std::int64_t user_id() const override { return user_id_; }
  const std::string& session() const override { return session_; }

  void deliver(std::shared_ptr<const std::string> frame) override {
    asio::post(strand_, [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
      self->enqueue(std::move(frame));
    });
  }

  void close(std::uint16_t code) override {
    asio::post(strand_, [self = this->shared_from_this(), code] { self->begin_close(code); });
  }

  // Frames delivered before the socket is accepted wait until then.
  void start_writing() {
    asio::post(strand_, [self = this->shared_from_this()] {
      self->accepted_ = true;
      if (!self->writing_) self->write_next();
    });
  }

  // The reader in run_socket reads through this slot, so that a close that
  // cannot finish can also end a read that waits on it.
  asio::cancellation_slot read_slot() { return cancel_read_.slot(); }

  // Ends the writer; the reader ends when the socket closes.
  void stop() {
    asio::post(strand_, [self = this->shared_from_this()] {
      self->stopped_ = true;
      self->drop();
    });
  }

 private:
  void enqueue(std::shared_ptr<const std::string> frame) {
    if (stopped_ || close_code_) return;
    queued_bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    if (queue_.size() > kMaxQueuedFrames || queued_bytes_ > kMaxQueuedBytes) {
      stopped_ = true;
      drop();
      return;
    }
    if (accepted_ && !writing_) write_next();
  }

  // Frames not yet under way are dropped: whoever is closed hears nothing more.
  void begin_close(std::uint16_t code) {
    if (stopped_ || close_code_) return;
    close_code_ = code;
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_bytes_ -= queue_.back()->size();
      queue_.pop_back();
    }
    if (accepted_ && !writing_) send_close();
  }

  void send_close() {
    stopped_ = true;
    writing_ = true;
    close_deadline_.expires_after(kCloseDeadline);
    close_deadline_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (!error) self->cut_off();
    });
    socket_->async_close(
        websocket::close_reason(*close_code_),
        asio::bind_cancellation_slot(
            cancel_close_.slot(),
            asio::bind_executor(strand_, [self = this->shared_from_this()](beast::error_code) {
              self->writing_ = false;
              self->close_deadline_.cancel();
              self->drop();
            })));
  }

  // A peer that breaks off mid-frame can leave the stream's close and read
  // waiting on each other for good: both are abandoned, the connection dropped.
  void cut_off() {
    drop();
    cancel_close_.emit(asio::cancellation_type::terminal);
    cancel_read_.emit(asio::cancellation_type::terminal);
  }

  void write_next() {
    if (stopped_) {
      writing_ = false;
      return;
    }
    if (queue_.empty()) {
      writing_ = false;
      if (close_code_) send_close();
      return;
    }
    writing_ = true;
    auto frame = queue_.front();
    socket_->text(true);
    socket_->async_write(asio::buffer(*frame),
                         asio::bind_executor(strand_, [self = this->shared_from_this(), frame](
                                                          beast::error_code error, std::size_t) {
                           self->queued_bytes_ -= frame->size();
                           self->queue_.pop_front();
                           if (error) {
                             self->stopped_ = true;
                             self->writing_ = false;
                             return;
                           }
                           self->write_next();
                         }));
  }

  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(*socket_).socket().shutdown(asio::ip::tcp::socket::shutdown_both,
                                                        ignored);
  }

  std::shared_ptr<websocket::stream<Stream>> socket_;
  std::int64_t user_id_;
  std::string session_;
  asio::any_io_executor strand_;
  asio::steady_timer close_deadline_;
  asio::cancellation_signal cancel_close_;
  asio::cancellation_signal cancel_read_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool stopped_ = false;
  std::optional<std::uint16_t> close_code_;
};

void handle_frame(std::string_view text, const SessionUser& user, const ChatPeer& peer,
                  ChatHub& hub) {
  if (json_nests_deeper_than(text, kMaxJsonDepth)) return;
  json frame = json::parse(text, nullptr, false);
  if (!frame.is_object()) return;
  auto type = frame.find("type");
  if (type == frame.end() || *type != "typing") return;
  auto active = frame.find("active");
  hub.typing(&peer, user.name,
             active != frame.end() && active->is_boolean() && active->get<bool>());
}

template <class Stream>
asio::awaitable<void> run_socket(Stream stream, UpgradeRequest request, SessionUser user,
                                 ChatHub& hub) {
  beast::get_lowest_layer(stream).expires_never();
  // Shared with the peer, so that a write still under way keeps it alive.
  auto socket = std::make_shared<websocket::stream<Stream>>(std::move(stream));
  socket->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket->read_message_max(kMaxIncomingFrame);
  // Joined before the 101 goes out: a message posted the moment the page
  // sees its socket open is already queued for it.
  auto peer = std::make_shared<SocketPeer<Stream>>(socket, user.id, user.token_digest);
  hub.join(peer);
  auto [accept_error] = co_await socket->async_accept(request, kNoThrow);
  if (accept_error) {
    hub.leave(peer.get());
    peer->stop();
    co_return;
  }
  peer->start_writing();
  beast::flat_buffer buffer;
  FrameBudget budget;
  bool flooding = false;
  for (;;) {
    auto [error, size] = co_await socket->async_read(
        buffer, asio::bind_cancellation_slot(peer->read_slot(), kNoThrow));
    if (error) break;
    auto verdict = flooding ? FrameBudget::Verdict::ignore : budget.spend();
    if (verdict == FrameBudget::Verdict::flood) {
      // Read on until the close completes, taking nothing more from it.
      flooding = true;
      hub.leave(peer.get());
      peer->close(kClosePolicyViolation);
    }
    if (verdict == FrameBudget::Verdict::take && socket->got_text()) {
      auto data = buffer.data();
      handle_frame(std::string_view(static_cast<const char*>(data.data()), data.size()), user,
                   *peer, hub);
    }
    buffer.consume(size);
  }
  hub.leave(peer.get());
  peer->stop();
}

}  // namespace

asio::awaitable<void> run_chat_socket(beast::tcp_stream stream, UpgradeRequest request,
                                      SessionUser user, ChatHub& hub) {
  return run_socket(std::move(stream), std::move(request), std::move(user), hub);
}

asio::awaitable<void> run_chat_socket(beast::ssl_stream<beast::tcp_stream> stream,
                                      UpgradeRequest request, SessionUser user, ChatHub& hub) {
  return run_socket(std::move(stream), std::move(request), std::move(user), hub);
}

}  // namespace nivo::service
