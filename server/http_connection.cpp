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
#include "relay/page_answer.h"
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
  // The connection closes after this whether or not the answer got out.
  co_await write_answer(stream, empty_response(status), {version, false, false});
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

// Only the relay reads request bodies; an answer made here leaves any body
// unread, and the connection cannot go on: the body would be taken for the
// next request.
void close_after_unread_body(PageConnection& connection) {
  if (!connection.parser.is_done()) connection.shape.keep_alive = false;
}

// A page file, or the refusal of its path or method.
asio::awaitable<bool> answer_page(PageConnection& connection, const PageStore& pages) {
  close_after_unread_body(connection);
  const auto& request = connection.parser.get();
  auto found = find_page(pages, request.method(), target_path(request.target()));
  if (auto* refusal = std::get_if<HttpResponse>(&found)) {
    bool sent = co_await write_answer(connection.stream, std::move(*refusal), connection.shape);
    co_return sent&& connection.shape.keep_alive;
  }
  auto& page = std::get<FoundPage>(found);
  auto digest = pages.digest_of(page.page_path, page.source);
  if (!digest.empty()) page.etag = entity_tag(digest);
  if (!page.etag.empty() && none_match_hits(if_none_match(request), page.etag)) {
    co_return co_await write_not_modified(connection, page.etag);
  }
  co_return co_await write_page(connection, page);
}

// An answer made here in full.
asio::awaitable<bool> answer_locally(PageConnection& connection, HttpResponse response) {
  close_after_unread_body(connection);
  bool sent = co_await write_answer(connection.stream, std::move(response), connection.shape);
  co_return sent&& connection.shape.keep_alive;
}

HttpResponse not_allowed(Route route) {
  auto response = empty_response(http::status::method_not_allowed);
  response.set(http::field::allow, route == Route::ChatSocket ? "GET" : "GET,HEAD");
  return response;
}

// What the connection does after a request.
enum class Next { another_request, close, handed_over };

// Browsers always name the page that opens a socket; another site's page
// must not ride on this user's session.
bool from_foreign_page(const http::request<http::empty_body>& request) {
  auto origin = request.find(http::field::origin);
  auto host = request.find(http::field::host);
  return origin != request.end() &&
         (host == request.end() || !is_page_origin(origin->value(), host->value()));
}

// Hands the request to its route.
asio::awaitable<Next> dispatch(PageConnection& connection, const ServerState& state,
                               HeadDeadline& head_deadline) {
  const auto& request = connection.parser.get();
  Route route = route_for(target_path(request.target()));
  bool keep_going = false;
  if (!route_allows(route, request.method())) {
    keep_going = co_await answer_locally(connection, not_allowed(route));
    co_return keep_going ? Next::another_request : Next::close;
  }
  switch (route) {
    case Route::ChatSocket:
      if (from_foreign_page(request)) {
        co_await refuse(connection.stream, request.version(), "foreign origin");
        co_return Next::close;
      }
      head_deadline.forget();
      co_await accept_chat_socket(state.remote, state.tls_config, std::move(connection.stream),
                                  std::move(connection.buffer), connection.parser.release());
      co_return Next::handed_over;
    case Route::Api:
    case Route::VersionFile:
      keep_going = co_await forward_api_request(state.remote, *state.http_client, connection);
      break;
    case Route::ScheduleList: {
      auto list = serve_schedule_list(*state.pages);
      validate_by_body(list, if_none_match(request));
      keep_going = co_await answer_locally(connection, std::move(list));
      break;
    }
    case Route::PageManifest:
      keep_going = co_await answer_locally(connection, serve_page_manifest(state));
      break;
    case Route::Page:
      keep_going = co_await answer_page(connection, *state.pages);
      break;
  }
  co_return keep_going ? Next::another_request : Next::close;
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
  std::string head_scratch;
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
    // The parser weighs every Connection header; the message looks at the first.
    PageConnection connection{
        stream,
        buffer,
        parser,
        {request.version(), parser.keep_alive(), request.method() == http::verb::head},
        state->times.body_progress,
        head_scratch};
    auto next = co_await dispatch(connection, *state, head_deadline);
    if (next == Next::handed_over) co_return;
    if (next == Next::close) break;
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace nivo
