#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <string>
#include <utility>

namespace nivo {

// Reads from `Next` but reports no bytes past the first blank line (the end
// of an HTTP head); those are kept in `after_head()` and read before the
// stream itself.  A WebSocket handshake run over it leaves the frames that
// followed the answer to whoever reads the stream next.
template <class Next>
class HeaderBoundedStream {
 public:
  using executor_type = typename Next::executor_type;

  explicit HeaderBoundedStream(Next& next) : next_(next) {}

  executor_type get_executor() { return next_.get_executor(); }
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  std::string& after_head() { return after_head_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::beast::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, handler, next_);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    HeaderBoundedStream& stream;
    MutableBuffers buffers;
    bool started = false;
    std::size_t taken = 0;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code error = {}, std::size_t read = 0) {
      if (!started) {
        started = true;
        if (stream.head_ended_ && !stream.after_head_.empty()) {
          taken = boost::asio::buffer_copy(buffers, boost::asio::buffer(stream.after_head_));
          stream.after_head_.erase(0, taken);
          return boost::asio::post(stream.next_.get_executor(), std::move(self));
        }
        return stream.next_.async_read_some(buffers, std::move(self));
      }
      if (taken > 0) return self.complete({}, taken);
      if (!error) read = stream.keep_after_head(buffers, read);
      self.complete(error, read);
    }
  };

  // How many of the `read` bytes in `buffers` belong to the head.
  template <class MutableBuffers>
  std::size_t keep_after_head(const MutableBuffers& buffers, std::size_t read) {
    if (head_ended_) return read;
    std::size_t seen = 0;
    for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
      auto* bytes = static_cast<const char*>(buffer.data());
      std::size_t size = std::min(buffer.size(), read - seen);
      for (std::size_t i = 0; i < size; ++i) {
        if (head_ended_) {
          after_head_.push_back(bytes[i]);
          continue;
        }
        matched_ = bytes[i] == "\r\n\r\n"[matched_] ? matched_ + 1 : (bytes[i] == '\r' ? 1 : 0);
        if (matched_ == 4) {
          head_ended_ = true;
          read_to_head_end_ = seen + i + 1;
        }
      }
      seen += size;
      if (seen == read) break;
    }
    return head_ended_ && !after_head_.empty() ? read_to_head_end_ : read;
  }

  Next& next_;
  std::string after_head_;
  bool head_ended_ = false;
  std::size_t matched_ = 0;
  std::size_t read_to_head_end_ = 0;
};

}  // namespace nivo
