/*
 * Sends an in-memory response over a page's connection, fitting it to the request's shape first
 * and reporting a failed write as false rather than by exception.
 */
#include "relay/page_answer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

namespace nivo {

namespace asio = boost::asio;
namespace http = boost::beast::http;

asio::awaitable<bool> write_answer(boost::beast::tcp_stream& stream,
                                   http::response<http::string_body> response,
                                   const PageRequestShape& shape) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  response.version(shape.version);
  response.keep_alive(shape.keep_alive);
  if (shape.head_only) {
    // Version and keep-alive are set before this move, so they go along with the header fields; a
    // Content-Length already among them still tells the size of the body that is not sent.
    http::response<http::empty_body> head{std::move(response.base())};
    auto [error, sent] = co_await http::async_write(stream, head, kNoThrow);
    co_return !error;
  }
  auto [error, sent] = co_await http::async_write(stream, response, kNoThrow);
  co_return !error;
}

}  // namespace nivo
