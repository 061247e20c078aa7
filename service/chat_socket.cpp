#include "service/chat_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>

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

template <class Stream>
class SocketPeer : public ChatPeer, public std::enable_shared_from_this<SocketPeer<Stream>> {
 public:
  // The socket's executor is the connection's strand: the writer here and the
  // reader in run_socket never touch the socket at the same time.
  SocketPeer(std::shared_ptr<websocket::stream<Stream>> socket, std::int64_t user_id)
      : socket_(std::move(socket)), user_id_(user_id), strand_(socket_->get_executor()) {}

  std::int64_t user_id() const override { return user_id_; }

  void deliver(std::shared_ptr<const std::string> frame) override {
    asio::post(strand_, [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
      self->enqueue(std::move(frame));
    });
  }

  // Ends the writer; the reader ends when the socket closes.
  void stop() {
    asio::post(strand_, [self = this->shared_from_this()] {
      self->stopped_ = true;
      self->drop();
    });
  }

 private:
  void enqueue(std::shared_ptr<const std::string> frame) {
    if (stopped_) return;
    queued_bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    if (queue_.size() > kMaxQueuedFrames || queued_bytes_ > kMaxQueuedBytes) {
      stopped_ = true;
      drop();
      return;
    }
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty() || stopped_) {
      writing_ = false;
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
  asio::any_io_executor strand_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool stopped_ = false;
};

void handle_frame(std::string_view text, const SessionUser& user, ChatHub& hub) {
  json frame = json::parse(text, nullptr, false);
  if (!frame.is_object()) return;
  auto type = frame.find("type");
  if (type == frame.end() || *type != "typing") return;
  auto active = frame.find("active");
  hub.typing(user.id, user.name,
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
  auto [accept_error] = co_await socket->async_accept(request, kNoThrow);
  if (accept_error) co_return;

  auto peer = std::make_shared<SocketPeer<Stream>>(socket, user.id);
  hub.join(peer);
  beast::flat_buffer buffer;
  for (;;) {
    auto [error, size] = co_await socket->async_read(buffer, kNoThrow);
    if (error) break;
    if (socket->got_text()) {
      auto data = buffer.data();
      handle_frame(std::string_view(static_cast<const char*>(data.data()), data.size()), user, hub);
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
