#include "relay/chat_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace nivo {

namespace http = boost::beast::http;

boost::asio::awaitable<void> accept_chat_socket(const RemoteTarget&, TlsConfig,
                                                boost::beast::tcp_stream stream,
                                                boost::beast::flat_buffer,
                                                http::request<http::empty_body> request) {
  // No bridge yet: refuse the upgrade.
  http::response<http::string_body> response{http::status::bad_gateway, request.version()};
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace nivo
