#include "server/http_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>

#include "pages/conditional_request.h"
#include "pages/serve_page.h"
#include "relay/api_forward.h"
#include "relay/chat_socket.h"
#include "server/head_deadline.h"
#include "server/local_host.h"
#include "server/page_manifest_endpoint.h"
#include "server/page_writer.h"
#include "server/routes.h"
#include "server/schedule_list.h"

namespace nivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Why a request head is refused before any route sees it; empty when it is fine.
std::string_view refusal_of(const PageRequestParser& parser) {
  const auto& request = parser.get();
  auto authority = target_authority(request.target());
  auto host = request.find(http::field::host);
  if (!authority.empty() && !is_local_host(authority)) return "foreign host";
  if (host == request.end()) {
    if (request.version() >= 11) return "no host";
  } else if (!is_local_host(host->value())) {
    return "foreign host";
  }
  // Without "chunked" last the body has no knowable end, and any other
  // coding would be passed on as if it were plain bytes.
  if (!only_chunked_coding(parser.header_lines())) return "transfer coding";
  return {};
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version, std::string_view why) {
  auto status = why == "foreign origin" ? http::status::forbidden
                : why == "foreign host" ? http::status::misdirected_request
                                        : http::status::bad_request;
  auto response = empty_response(status);
  response.version(version);
  response.keep_alive(false);
  // The connection closes after this whether or not the answer got out.
  co_await http::async_write(stream, response, kNoThrow);
}

HttpResponse answer_locally(const ServerState& state, Route route,
                            const http::request<http::empty_body>& request) {
  if (!route_allows(route, request.method())) {
    auto response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, route == Route::ChatSocket ? "GET" : "GET,HEAD");
    return response;
  }
  switch (route) {
    case Route::ScheduleList:
      return serve_schedule_list(*state.pages);
    case Route::PageManifest:
      return serve_page_manifest(state);
    default:  // pages, the relay and the chat socket have their own writers
      return empty_response(http::status::not_found);
  }
}

// Writes the answer; HEAD keeps the headers (Content-Length included) and
// drops the body.  Returns whether the connection stays usable.
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, HttpResponse response,
                                   const PageRequestParser& parser) {
  const auto& request = parser.get();
  response.version(request.version());
  // The parser weighs every Connection header; the message looks at the first.
  bool keep_alive = parser.keep_alive() && parser.is_done();
  response.keep_alive(keep_alive);
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> head{std::move(response.base())};
    auto [error, sent] = co_await http::async_write(stream, head, kNoThrow);
    co_return !error && keep_alive;
  }
  auto [error, sent] = co_await http::async_write(stream, response, kNoThrow);
  co_return !error && keep_alive;
}

// Every If-None-Match line of the request as one list.
std::string if_none_match(const http::request<http::empty_body>& request) {
  std::string joined;
  for (const auto& line :
       boost::make_iterator_range(request.equal_range(http::field::if_none_match))) {
    if (!joined.empty()) joined += ',';
    joined += line.value();
  }
  return joined;
}

// A page file, or the refusal of its path or method.
asio::awaitable<bool> answer_page(beast::tcp_stream& stream, const ServerState& state,
                                  const PageRequestParser& parser, std::string& head) {
  const auto& request = parser.get();
  auto found = find_page(*state.pages, request.method(), target_path(request.target()));
  if (auto* refusal = std::get_if<HttpResponse>(&found)) {
    co_return co_await write_answer(stream, std::move(*refusal), parser);
  }
  PageRequestShape shape{request.version(), parser.keep_alive() && parser.is_done(),
                         request.method() == http::verb::head};
  auto& page = std::get<FoundPage>(found);
  auto digest = state.pages->digest_of(page.page_path, page.source);
  if (!digest.empty()) page.etag = entity_tag(digest);
  if (!page.etag.empty() && none_match_hits(if_none_match(request), page.etag)) {
    co_return co_await write_not_modified(stream.socket(), page.etag, shape, head);
  }
  co_return co_await write_page(stream.socket(), page, shape, head);
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const ServerState> state) {
  // Relayed answers go out as a head and then body pieces; without this each
  // small write could wait for the page's delayed acknowledgement.
  beast::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  HeadDeadline head_deadline(stream.socket(), state->times.request_head);
  beast::flat_buffer buffer;
  std::string page_head;  // reused by every page answer on this connection
  for (;;) {
    PageRequestParser parser;
    parser.body_limit(boost::none);  // each handler applies its own limit
    head_deadline.start();
    // Straight from the socket: the stream's own time limit is not used here.
    auto [error, read] =
        co_await http::async_read_header(stream.socket(), buffer, parser, kNoThrow);
    head_deadline.stop();
    if (error) break;  // closed by the peer, idle too long, or not HTTP

    if (auto why = refusal_of(parser); !why.empty()) {
      co_await refuse(stream, parser.get().version(), why);
      break;
    }
    // Relayed and routed alike by path and query, whatever form the target had.
    parser.get().target(std::string(origin_form(parser.get().target())));
    const auto& request = parser.get();
    Route route = route_for(target_path(request.target()));
    bool keep_going = false;
    if (route == Route::ChatSocket && request.method() == http::verb::get) {
      // Browsers always name the page that opens a socket; another site's
      // page must not ride on this user's session.
      auto origin = request.find(http::field::origin);
      auto host = request.find(http::field::host);
      if (origin != request.end() &&
          (host == request.end() || !is_page_origin(origin->value(), host->value()))) {
        co_await refuse(stream, request.version(), "foreign origin");
        break;
      }
      head_deadline.forget();
      co_await accept_chat_socket(state->remote, state->tls_config, std::move(stream),
                                  std::move(buffer), parser.release());
      co_return;
    }
    if (route == Route::Api ||
        (route == Route::VersionFile && route_allows(route, request.method()))) {
      keep_going = co_await forward_api_request(
          state->remote, *state->http_client,
          IncomingRequest{stream, buffer, parser, state->times.body_progress});
    } else if (route == Route::Page) {
      keep_going = co_await answer_page(stream, *state, parser, page_head);
    } else {
      keep_going = co_await write_answer(stream, answer_locally(*state, route, request), parser);
    }
    if (!keep_going) break;
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace nivo
