#include "relay/api_forward.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace nivo {

namespace http = boost::beast::http;

boost::asio::awaitable<bool> forward_api_request(const RemoteTarget&, HttpClient&,
                                                 IncomingRequest request) {
  // No remote client yet: every call is answered as unreachable.
  http::response<http::string_body> response{http::status::bad_gateway,
                                             request.parser.get().version()};
  response.set(http::field::content_type, "application/json");
  response.body() = R"({"error":"Нет связи с сервером"})";
  response.prepare_payload();
  response.keep_alive(false);
  co_await http::async_write(request.stream, response,
                             boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return false;
}

}  // namespace nivo
