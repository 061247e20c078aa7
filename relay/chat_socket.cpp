#include "relay/chat_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <sstream>

#include "common/diagnostics.h"
#include "relay/set_cookie.h"
#include "relay/trust_anchors.h"
#include "relay/url.h"

namespace nivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// How long a socket that was sent a close may take to answer it.
constexpr auto kCloseWait = std::chrono::seconds(5);

using PageSocket = websocket::stream<beast::tcp_stream>;

// What the two pumping directions of one bridge share; both run on one strand.
struct PumpState {
  bool stopped = false;
};

bool is_valid_header_value(std::string_view text) {
  return is_visible_ascii(text);
}

// Splits "host:port" and "[v6]:port" texts.
bool split_host_port(const std::string& address, std::string& host, std::string& port) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return !host.empty() && !port.empty();
}

template <class Socket>
void close_transport(Socket& socket) {
  beast::error_code ignored;
  beast::get_lowest_layer(socket).socket().close(ignored);
}

// Passes messages from one socket to the other until either side goes away;
// pings are answered by each socket itself and pongs are not passed on.
template <class From, class To>
asio::awaitable<void> pump_one_way(From& from, To& to, PumpState& state) {
  beast::flat_buffer buffer;
  bool send_failed = false;
  for (;;) {
    auto [read_error, read] = co_await from.async_read(buffer, kNoThrow);
    if (read_error || state.stopped) break;
    to.binary(from.got_binary());
    auto [write_error, written] = co_await to.async_write(buffer.data(), kNoThrow);
    buffer.consume(buffer.size());
    if (write_error) {
      send_failed = true;
      break;
    }
  }
  if (state.stopped) co_return;
  state.stopped = true;
  if (!send_failed) {
    // A close without code or reason; the other side's own code stays with it.
    websocket::stream_base::timeout wait{kCloseWait, websocket::stream_base::none(), false};
    to.set_option(wait);
    co_await to.async_close(websocket::close_reason{}, kNoThrow);
  }
  close_transport(from);
  close_transport(to);
}

template <class Remote>
asio::awaitable<void> pump(PageSocket& page, Remote& remote) {
  PumpState state;
  co_await (pump_one_way(remote, page, state) && pump_one_way(page, remote, state));
}

// The remote chat socket's handshake: the page's cookie and the remote base
// as origin, nothing else of the bridge's own.
template <class Remote>
void decorate_handshake(Remote& remote, const std::string& cookie, const std::string& origin) {
  remote.set_option(
      websocket::stream_base::decorator([cookie, origin](websocket::request_type& request) {
        request.erase(http::field::user_agent);
        if (!cookie.empty()) request.set(http::field::cookie, cookie);
        if (is_valid_header_value(origin)) request.set(http::field::origin, origin);
      }));
}

asio::awaitable<void> bridge_over(PageSocket& page, tcp::socket connection, const ParsedUrl& url,
                                  const ChatBridgeSettings& settings, const std::string& cookie,
                                  const std::string& origin) {
  if (!url.secure) {
    websocket::stream<beast::tcp_stream> remote(std::move(connection));
    decorate_handshake(remote, cookie, origin);
    auto [error] = co_await remote.async_handshake(host_header(url), url.target, kNoThrow);
    if (error)
      co_return log_failure("chat bridge", "remote refused the socket: " + error.message());
    co_await pump(page, remote);
    co_return log_failure("chat bridge", "ended");
  }
  if (!settings.tls_config) co_return log_failure("chat bridge", "no TLS roots");
  websocket::stream<ssl::stream<beast::tcp_stream>> remote(std::move(connection),
                                                           *settings.tls_config);
  if (!expect_server_name(remote.next_layer().native_handle(), url.host)) {
    co_return log_failure("chat bridge", "bad server name " + url.host);
  }
  auto [tls_error] =
      co_await remote.next_layer().async_handshake(ssl::stream_base::client, kNoThrow);
  if (tls_error) co_return log_failure("chat bridge", "TLS handshake: " + tls_error.message());
  decorate_handshake(remote, cookie, origin);
  auto [error] = co_await remote.async_handshake(host_header(url), url.target, kNoThrow);
  if (error) co_return log_failure("chat bridge", "remote refused the socket: " + error.message());
  co_await pump(page, remote);
  log_failure("chat bridge", "ended");
}

// Opens the TCP connection to the remote chat socket within the connect limit.
asio::awaitable<std::optional<tcp::socket>> connect_remote(const ChatBridgeSettings& settings) {
  auto executor = co_await asio::this_coro::executor;
  std::string host, port;
  auto address =
      socket_connect_address(settings.remote.remote_base, settings.remote.remote_address);
  if (!split_host_port(address, host, port)) {
    log_failure("chat bridge", "bad remote address " + address);
    co_return std::nullopt;
  }
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, kNoThrow);
  if (resolve_error) {
    log_failure("chat bridge", "cannot resolve " + host + ": " + resolve_error.message());
    co_return std::nullopt;
  }
  beast::tcp_stream stream(executor);
  stream.expires_after(settings.connect_timeout);
  auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, kNoThrow);
  if (connect_error) {
    log_failure("chat bridge", "cannot connect to " + address + ": " + connect_error.message());
    co_return std::nullopt;
  }
  stream.expires_never();
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return stream.release_socket();
}

}  // namespace

asio::awaitable<void> bridge_chat_socket(PageSocket& page, ChatBridgeSettings settings,
                                         std::string cookie) {
  auto url = parse_url(socket_url(settings.remote.remote_base));
  if (!url) co_return;
  auto connection = co_await connect_remote(settings);
  if (!connection) co_return;
  co_await bridge_over(page, std::move(*connection), *url, settings, cookie,
                       settings.remote.remote_base);
}

namespace {

// The first Cookie header, when it is fit to be sent on.
std::string cookie_of(const http::request<http::empty_body>& request) {
  auto found = request.find(http::field::cookie);
  if (found == request.end() || !is_visible_ascii(found->value())) return {};
  return std::string(found->value());
}

// The upgrade request as it came, followed by what the page sent after it:
// the socket reads its first frames from there.
std::string upgrade_bytes(const http::request<http::empty_body>& request,
                          const beast::flat_buffer& after) {
  std::ostringstream head;
  head << request;
  std::string bytes = head.str();
  bytes.append(static_cast<const char*>(after.data().data()), after.size());
  return bytes;
}

asio::awaitable<void> accept_and_bridge(ChatBridgeSettings settings, tcp::socket socket,
                                        http::request<http::empty_body> request,
                                        std::string received) {
  PageSocket page(std::move(socket));
  auto [error] = co_await page.async_accept(asio::buffer(received), kNoThrow);
  if (error) co_return;  // the stream has already answered the refusal
  co_await bridge_chat_socket(page, std::move(settings), cookie_of(request));
}

}  // namespace

asio::awaitable<void> accept_chat_socket(ChatBridgeSettings settings, beast::tcp_stream stream,
                                         beast::flat_buffer buffer,
                                         http::request<http::empty_body> request) {
  auto received = upgrade_bytes(request, buffer);
  // Both pumping directions of the bridge share one strand, so every socket
  // of the bridge is moved onto it.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto page_socket = stream.release_socket();
  beast::error_code error;
  auto protocol = page_socket.local_endpoint(error).protocol();
  if (error) co_return;
  tcp::socket on_strand(strand);
  on_strand.assign(protocol, page_socket.release(error), error);
  if (error) co_return;
  co_await asio::co_spawn(strand,
                          accept_and_bridge(std::move(settings), std::move(on_strand),
                                            std::move(request), std::move(received)),
                          asio::use_awaitable);
}

asio::awaitable<void> accept_chat_socket(const RemoteTarget& remote, TlsConfig tls_config,
                                         beast::tcp_stream stream, beast::flat_buffer buffer,
                                         http::request<http::empty_body> request) {
  // A named value: braced temporaries inside a co_await are destroyed twice by GCC 12.
  ChatBridgeSettings settings;
  settings.remote = remote;
  settings.tls_config = std::move(tls_config);
  co_await accept_chat_socket(std::move(settings), std::move(stream), std::move(buffer),
                              std::move(request));
}

}  // namespace nivo
