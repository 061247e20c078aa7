#include "relay/chat_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "common/diagnostics.h"
#include "common/write_soon.h"
#include "relay/header_bounded_stream.h"
#include "relay/set_cookie.h"
#include "relay/trust_anchors.h"
#include "relay/url.h"
#include "relay/websocket_frames.h"
#include "relay/websocket_internals.h"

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
// Frames up to this size are passed on whole; larger ones piece by piece.
constexpr std::size_t kReadBufferSize = 64 * 1024;
constexpr std::string_view kNoConnection = R"({"error":"Нет связи с сервером"})";

using TlsSocket = ssl::stream<tcp::socket>;

tcp::socket& tcp_of(tcp::socket& socket) {
  return socket;
}
tcp::socket& tcp_of(TlsSocket& socket) {
  return socket.next_layer();
}

// One socket of a bridge after its handshake, as bytes.  Both pumping
// directions write to it (data from one, pongs from the other), so writes go
// through `writing`: one at a time, and a pong waits while a frame is half
// sent.  Everything runs on the thread of the bridge's connection.
template <class Stream>
struct Side {
  Side(Stream& stream, FrameSender sender, std::string received)
      : stream(stream),
        sender(sender),
        received(std::move(received)),
        writer_free(stream.get_executor(), asio::steady_timer::time_point::max()) {}

  Stream& stream;
  FrameSender sender;    // the role of whoever sends this socket's frames
  std::string received;  // bytes that came with the handshake, read first

  bool writing = false;
  bool mid_frame = false;  // the last bytes written stop inside a frame
  std::optional<std::string> pending_pong;
  std::string control_in_flight;
  std::vector<asio::const_buffer> gather;
  asio::steady_timer writer_free;  // never expires; cancelled to wake a waiting writer
};

// Frames the bridge itself sends: masked towards the remote, as a client's must be.
template <class Stream>
std::optional<std::array<std::uint8_t, 4>> mask_for(const Side<Stream>& side) {
  if (side.sender == FrameSender::client) return std::nullopt;
  auto key = websocket_internals::mask_key();
  std::array<std::uint8_t, 4> mask;
  std::memcpy(mask.data(), &key, 4);
  return mask;
}

template <class Stream>
asio::awaitable<void> take_writer(Side<Stream>& side) {
  while (side.writing)
    co_await side.writer_free.async_wait(kNoThrow);
  side.writing = true;
}

template <class Stream>
void release_writer(Side<Stream>& side) {
  side.writing = false;
  side.writer_free.cancel();
}

// Writes all of `buffers`.  On a plain socket what the socket takes at once is
// written straight away: a frame nearly always fits, and an asynchronous
// write costs a trip round the event loop even when it is done at once.
template <class Buffers>
asio::awaitable<bool> write_all(tcp::socket& socket, const Buffers& buffers) {
  auto error = co_await write_soon(socket, buffers);
  co_return !error;
}

template <class Buffers>
asio::awaitable<bool> write_all(TlsSocket& socket, const Buffers& buffers) {
  auto [error, written] = co_await asio::async_write(socket, buffers, kNoThrow);
  co_return !error;
}

// Sends a pong that is waiting, unless a frame is half sent.
template <class Stream>
asio::awaitable<bool> write_pending_pong(Side<Stream>& side) {
  while (side.pending_pong && !side.mid_frame) {
    side.control_in_flight = std::move(*side.pending_pong);
    side.pending_pong.reset();
    bool sent = co_await write_all(side.stream, asio::buffer(side.control_in_flight));
    if (!sent) co_return false;
  }
  co_return true;
}

// Writes the `ranges` of `bytes` with one gather write, a waiting pong
// first when it may go.
template <class Stream>
asio::awaitable<bool> forward_to(Side<Stream>& side, const std::vector<ByteRange>& ranges,
                                 const std::uint8_t* bytes, bool ends_mid_frame) {
  co_await take_writer(side);
  side.gather.clear();
  if (side.pending_pong && !side.mid_frame) {
    side.control_in_flight = std::move(*side.pending_pong);
    side.pending_pong.reset();
    side.gather.push_back(asio::buffer(side.control_in_flight));
  }
  for (const auto& range : ranges)
    side.gather.push_back(asio::buffer(bytes + range.offset, range.size));
  bool sent = co_await write_all(side.stream, std::span<const asio::const_buffer>(side.gather));
  side.mid_frame = ends_mid_frame;
  sent = sent && co_await write_pending_pong(side);
  release_writer(side);
  co_return sent;
}

template <class Stream>
asio::awaitable<bool> answer_ping(Side<Stream>& side, const std::string& payload) {
  side.pending_pong = control_frame(
      opcodes::kPong,
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
      mask_for(side));
  // Whoever is writing to the socket now sends it when done.
  if (side.writing) co_return true;
  side.writing = true;
  bool sent = co_await write_pending_pong(side);
  release_writer(side);
  co_return sent;
}

// False when the close could not be sent, or not without cutting a frame.
template <class Stream>
asio::awaitable<bool> send_close(Side<Stream>& side, std::uint16_t code) {
  co_await take_writer(side);
  bool sent = false;
  if (!side.mid_frame) {
    side.control_in_flight = close_frame(code, mask_for(side));
    sent = co_await write_all(side.stream, asio::buffer(side.control_in_flight));
  }
  release_writer(side);
  co_return sent;
}

// What the two pumping directions of one bridge share.
struct PumpState {
  explicit PumpState(asio::any_io_executor executor) : deadline(executor), other_ended(executor) {}

  bool stopped = false;
  int running = 2;  // pumping directions not yet ended
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  asio::steady_timer deadline;
  asio::steady_timer other_ended;
};

template <class Stream>
asio::awaitable<std::pair<beast::error_code, std::size_t>> read_some(Side<Stream>& side,
                                                                     std::uint8_t* into,
                                                                     std::size_t space) {
  if (!side.received.empty()) {
    std::size_t taken = std::min(space, side.received.size());
    std::memcpy(into, side.received.data(), taken);
    side.received.erase(0, taken);
    co_return std::pair{beast::error_code{}, taken};
  }
  auto [error, read] = co_await side.stream.async_read_some(asio::buffer(into, space), kNoThrow);
  co_return std::pair{error, read};
}

template <class From, class To>
void close_transports(From& from, To& to) {
  beast::error_code ignored;
  tcp_of(from.stream).close(ignored);
  tcp_of(to.stream).close(ignored);
}

// The first direction to end sends the closes and waits a while for the
// other side's answer, which the other direction reads; then both
// connections end.
template <class From, class To>
asio::awaitable<void> end_bridge(From& from, To& to, PumpState& state, bool send_failed,
                                 std::uint16_t reply_code) {
  state.stopped = true;
  if (send_failed) co_return close_transports(from, to);
  state.deadline.expires_after(kCloseWait);
  state.deadline.async_wait([alive = state.alive, &from, &to](beast::error_code error) {
    if (!error && *alive) close_transports(from, to);
  });
  // What the sender's own socket would have answered.
  if (reply_code != close_codes::kNone) co_await send_close(from, reply_code);
  // A close without code or reason; the other side's own code stays with it.
  if (co_await send_close(to, close_codes::kNone) && state.running > 0) {
    state.other_ended.expires_at(asio::steady_timer::time_point::max());
    co_await state.other_ended.async_wait(kNoThrow);
  }
  state.deadline.cancel();
  close_transports(from, to);
}

// Passes complete data frames from one socket to the other as they come;
// pings are answered to their sender and pongs dropped.
template <class From, class To>
asio::awaitable<void> pump_one_way(From& from, To& to, PumpState& state) {
  FrameScanner scanner(from.sender, kReadBufferSize);
  ScanResult scanned;
  auto buffer = std::make_unique<std::uint8_t[]>(kReadBufferSize);
  std::size_t filled = 0;
  bool send_failed = false;
  std::uint16_t reply_code = close_codes::kNone;
  for (;;) {
    auto [read_error, read] =
        co_await read_some(from, buffer.get() + filled, kReadBufferSize - filled);
    if (read_error) break;
    filled += read;
    scanner.scan(std::span(buffer.get(), filled), scanned);
    if (!state.stopped && !scanned.forward.empty() &&
        !co_await forward_to(to, scanned.forward, buffer.get(), scanned.mid_frame)) {
      send_failed = true;
      break;
    }
    if (!state.stopped && scanned.ping && !co_await answer_ping(from, *scanned.ping)) {
      send_failed = true;
      break;
    }
    if (scanned.stop != ScanStop::none) {
      reply_code = scanned.reply_code;
      break;
    }
    filled -= scanned.consumed;
    std::memmove(buffer.get(), buffer.get() + scanned.consumed, filled);
  }
  --state.running;
  if (state.stopped) {
    state.other_ended.cancel();
    co_return;
  }
  co_await end_bridge(from, to, state, send_failed, reply_code);
}

template <class Remote>
asio::awaitable<void> pump(Side<tcp::socket>& page, Side<Remote>& remote) {
  PumpState state(co_await asio::this_coro::executor);
  co_await (pump_one_way(remote, page, state) && pump_one_way(page, remote, state));
  *state.alive = false;
}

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

// The answer the page's upgrade gets when the remote chat socket cannot be had.
struct Refusal {
  http::status status = http::status::bad_gateway;
  std::string content_type = "application/json; charset=utf-8";
  std::string body = std::string(kNoConnection);
};

// The remote's own error answer (401 without a session, 403, 503 ...) goes on
// to the page; any other answer is no chat socket at all.
Refusal refusal_from(const websocket::response_type& answer) {
  Refusal refusal;
  if (answer.result_int() < 400 || answer.result_int() > 599) return refusal;
  refusal.status = answer.result();
  auto type = answer.find(http::field::content_type);
  refusal.content_type =
      type != answer.end() && is_visible_ascii(type->value()) ? std::string(type->value()) : "";
  refusal.body = answer.body();
  return refusal;
}

// The bytes the remote sent after its 101, or why there was none.
using Opened = std::variant<std::string, Refusal>;

// Runs the WebSocket handshake over `connection`.
template <class Stream>
asio::awaitable<Opened> remote_handshake(Stream& connection, const ParsedUrl& url,
                                         const std::string& cookie, const std::string& origin) {
  websocket::stream<HeaderBoundedStream<Stream>> remote(connection);
  decorate_handshake(remote, cookie, origin);
  websocket::response_type answer;
  auto [error] = co_await remote.async_handshake(answer, host_header(url), url.target, kNoThrow);
  if (error) {
    log_failure("chat bridge", "remote refused the socket: " + error.message());
    if (error == websocket::error::upgrade_declined) co_return refusal_from(answer);
    Refusal no_answer;
    co_return no_answer;
  }
  co_return std::move(remote.next_layer().after_head());
}

using Deadline = asio::steady_timer::time_point;

// Closes the remote connection when opening the chat socket takes too long:
// a remote that takes the connection but never answers must not keep the
// page waiting.  Runs on the socket's executor, as the bridge does.
class OpeningDeadline {
 public:
  OpeningDeadline(tcp::socket& socket, Deadline at) : timer_(socket.get_executor(), at) {
    timer_.async_wait([&socket, armed = armed_](beast::error_code error) {
      if (error || !*armed) return;
      beast::error_code ignored;
      socket.close(ignored);
    });
  }
  ~OpeningDeadline() {
    *armed_ = false;
    timer_.cancel();
  }
  OpeningDeadline(const OpeningDeadline&) = delete;
  OpeningDeadline& operator=(const OpeningDeadline&) = delete;

 private:
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  asio::steady_timer timer_;
};

// The page's upgrade stays unanswered until the remote has answered its own:
// once the page sees its socket open, everything the remote sends reaches it.
struct PendingPage {
  PendingPage(tcp::socket socket, http::request<http::empty_body> request,
              std::string after_request)
      : socket(std::move(socket)),
        request(std::move(request)),
        after_request(std::move(after_request)) {}

  websocket::stream<tcp::socket> socket;
  http::request<http::empty_body> request;
  std::string after_request;  // the page's first frames, sent along with its request
};

asio::awaitable<void> refuse_page(PendingPage& page, const Refusal& refusal) {
  http::response<http::string_body> answer{refusal.status, page.request.version()};
  if (!refusal.content_type.empty()) answer.set(http::field::content_type, refusal.content_type);
  answer.body() = refusal.body;
  answer.keep_alive(false);
  answer.prepare_payload();
  auto& socket = page.socket.next_layer();
  // The page is refused either way; a write failure changes nothing.
  co_await http::async_write(socket, answer, kNoThrow);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

template <class Stream>
asio::awaitable<void> handshake_and_pump(PendingPage& page, Stream& connection,
                                         const ParsedUrl& url, const std::string& cookie,
                                         const std::string& origin, Deadline at) {
  Opened opened = Refusal{};
  {
    OpeningDeadline limit(tcp_of(connection), at);
    opened = co_await remote_handshake(connection, url, cookie, origin);
  }
  if (auto* refusal = std::get_if<Refusal>(&opened)) co_return co_await refuse_page(page, *refusal);
  auto [accept_error] = co_await page.socket.async_accept(page.request, kNoThrow);
  if (accept_error) co_return;  // the remote connection is dropped with this frame
  Side<tcp::socket> page_side(page.socket.next_layer(), FrameSender::client,
                              std::move(page.after_request));
  Side<Stream> remote(connection, FrameSender::server, std::move(std::get<std::string>(opened)));
  co_await pump(page_side, remote);
  log_failure("chat bridge", "ended");
}

asio::awaitable<void> bridge_over(PendingPage& page, tcp::socket connection, const ParsedUrl& url,
                                  const ChatBridgeSettings& settings, const std::string& cookie,
                                  Deadline at) {
  const auto& origin = settings.remote.remote_base;
  if (!url.secure) {
    co_return co_await handshake_and_pump(page, connection, url, cookie, origin, at);
  }
  Refusal no_answer;
  if (!settings.tls_config) {
    log_failure("chat bridge", "no TLS roots");
    co_return co_await refuse_page(page, no_answer);
  }
  TlsSocket tls(std::move(connection), *settings.tls_config);
  if (!expect_server_name(tls.native_handle(), url.host)) {
    log_failure("chat bridge", "bad server name " + url.host);
    co_return co_await refuse_page(page, no_answer);
  }
  beast::error_code tls_error;
  {
    OpeningDeadline limit(tls.next_layer(), at);
    std::tie(tls_error) = co_await tls.async_handshake(ssl::stream_base::client, kNoThrow);
  }
  if (tls_error) {
    log_failure("chat bridge", "TLS handshake: " + tls_error.message());
    co_return co_await refuse_page(page, no_answer);
  }
  co_await handshake_and_pump(page, tls, url, cookie, origin, at);
}

// Opens the TCP connection to the remote chat socket before the deadline.
asio::awaitable<std::optional<tcp::socket>> connect_remote(const ChatBridgeSettings& settings,
                                                           Deadline at) {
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
  stream.expires_at(at);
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

// The first Cookie header, when it is fit to be sent on.
std::string cookie_of(const http::request<http::empty_body>& request) {
  auto found = request.find(http::field::cookie);
  if (found == request.end() || !is_visible_ascii(found->value())) return {};
  return std::string(found->value());
}

// Upgrades the page's socket would refuse are refused at once, without a
// remote socket opened in vain.
bool is_acceptable_upgrade(const http::request<http::empty_body>& request) {
  return websocket::is_upgrade(request) && request[http::field::sec_websocket_version] == "13" &&
         !request[http::field::sec_websocket_key].empty();
}

asio::awaitable<void> open_and_bridge(ChatBridgeSettings settings, tcp::socket socket,
                                      http::request<http::empty_body> request,
                                      std::string after_request) {
  PendingPage page(std::move(socket), std::move(request), std::move(after_request));
  if (!is_acceptable_upgrade(page.request)) {
    // The stream answers with its standard refusal.
    co_await page.socket.async_accept(page.request, kNoThrow);
    co_return;
  }
  Deadline at = asio::steady_timer::clock_type::now() + settings.connect_timeout;
  beast::error_code ignored;
  page.socket.next_layer().set_option(tcp::no_delay(true), ignored);
  Refusal no_answer;
  auto url = parse_url(socket_url(settings.remote.remote_base));
  if (!url) co_return co_await refuse_page(page, no_answer);
  auto connection = co_await connect_remote(settings, at);
  if (!connection) co_return co_await refuse_page(page, no_answer);
  co_await bridge_over(page, std::move(*connection), *url, settings, cookie_of(page.request), at);
}

}  // namespace

asio::awaitable<void> accept_chat_socket(ChatBridgeSettings settings, beast::tcp_stream stream,
                                         beast::flat_buffer buffer,
                                         http::request<http::empty_body> request) {
  // What the page sent after the upgrade request: its first frames.
  std::string after_request(static_cast<const char*>(buffer.data().data()), buffer.size());
  // Both pumping directions run on the connection's executor, one thread's,
  // so they never run at once: no strand, which would cost a dispatch and a
  // lock on every read and write.
  co_await open_and_bridge(std::move(settings), stream.release_socket(), std::move(request),
                           std::move(after_request));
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
