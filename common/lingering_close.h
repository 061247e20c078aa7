#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>

namespace nivo {

// How long a connection is kept open to take in a request body that was
// answered before it was read.
struct LingerLimits {
  // The client has stopped sending when it is quiet for this long.
  std::chrono::milliseconds idle{2'000};
  // Whatever it does, the connection is closed after this.
  std::chrono::milliseconds overall{30'000};
  // More than any body a page sends; past it the client is not stopping.
  std::uint64_t max_bytes = std::uint64_t{256} << 20;
};

// After an answer given before the request's body was read (a refusal): the
// client is most likely still sending that body and reads the answer only
// when it is done.  Closed with unread bytes, the connection would be reset,
// and a reset can take the unread answer with it, so the browser would show
// a network error.  So the write side is shut (the answer must have been
// written whole before) and what still comes is read and dropped until the
// client closes or stops for a while, within the limits.  The caller closes
// the connection afterwards.
inline boost::asio::awaitable<void> linger_before_close(boost::beast::tcp_stream& stream,
                                                        LingerLimits limits = {}) {
  boost::system::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  const auto give_up = std::chrono::steady_clock::now() + limits.overall;
  std::array<char, 64 * 1024> sink;
  std::uint64_t dropped = 0;
  while (dropped <= limits.max_bytes) {
    auto left = give_up - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) break;
    stream.expires_after(std::min<std::chrono::steady_clock::duration>(limits.idle, left));
    auto [error, read] = co_await stream.async_read_some(
        boost::asio::buffer(sink), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) break;
    dropped += read;
  }
  stream.expires_never();
}

}  // namespace nivo
