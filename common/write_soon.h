#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace nivo {

inline boost::asio::ip::tcp::socket& socket_of(boost::asio::ip::tcp::socket& socket) {
  return socket;
}
inline boost::asio::ip::tcp::socket& socket_of(boost::beast::tcp_stream& stream) {
  return stream.socket();
}

// Writes what the socket takes at once and waits only for the rest.  An
// asynchronous write that is done at once still goes round the event loop,
// which costs a poll of its own; most answers fit the socket's buffer.  The
// rest goes through the stream, so its time limit, if any, still applies.
template <class Stream, class Buffers>
boost::asio::awaitable<boost::system::error_code> write_soon(Stream& stream,
                                                             const Buffers& buffers) {
  auto& socket = socket_of(stream);
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  boost::system::error_code error;
  // Setting the mode is a system call; once per socket is enough.
  if (!socket.non_blocking()) socket.non_blocking(true, error);
  while (!error && boost::beast::buffer_bytes(rest) > 0) {
    rest.consume(socket.write_some(rest, error));
  }
  if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
    co_return error;
  }
  auto [later, written] = co_await boost::asio::async_write(
      stream, rest, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return later;
}

}  // namespace nivo
