#include "relay/api_forward.h"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstdio>
#include <span>

#include "common/diagnostics.h"
#include "common/write_soon.h"
#include "platform/allocator_tuning.h"
#include "relay/relay_headers.h"

namespace nivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTooLarge = R"({"error":"Слишком большой запрос"})";
constexpr std::string_view kNoConnection = R"({"error":"Нет связи с сервером"})";
// How long a refused upload may keep sending before its connection is closed;
// reading it off lets the page see the 413 instead of a reset.
constexpr auto kRefusedBodyDrainTime = std::chrono::seconds(2);
constexpr std::size_t kBodyReadRoom = 256 * 1024;
// Bodies from this size on are worth huge pages (video uploads from the chat).
constexpr std::uint64_t kHugePageBodyBytes = 8 << 20;
// Large bodies are held whole before they go on; a few at once bound the memory.
constexpr int kLargeBodiesAtOnce = 4;
constexpr std::string_view kIncomplete = R"({"error":"Запрос не дошёл целиком"})";
constexpr std::string_view kBusy = R"({"error":"Сервер занят, повторите позже"})";

// Returns whether the answer went out whole.  An answer to HEAD keeps its
// length but not its body, which the page would take for its next answer.
asio::awaitable<bool> answer_error(beast::tcp_stream& stream, unsigned version, bool head_only,
                                   http::status status, std::string_view body, bool keep_alive) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.body() = std::string(body);
  response.prepare_payload();
  response.keep_alive(keep_alive);
  if (head_only) {
    http::response<http::empty_body> head{std::move(response.base())};
    auto [error, written] = co_await http::async_write(stream, head, kNoThrow);
    co_return !error;
  }
  auto [error, written] = co_await http::async_write(stream, response, kNoThrow);
  co_return !error;
}

// Holds one of the few places for a large body in memory.
class LargeBodySlot {
 public:
  explicit LargeBodySlot(bool wanted) : held_(wanted && take()) {}
  ~LargeBodySlot() {
    if (held_) in_flight_.fetch_sub(1);
  }
  LargeBodySlot(const LargeBodySlot&) = delete;
  LargeBodySlot& operator=(const LargeBodySlot&) = delete;
  bool held() const { return held_; }

 private:
  static bool take() {
    if (in_flight_.fetch_add(1) < kLargeBodiesAtOnce) return true;
    in_flight_.fetch_sub(1);
    return false;
  }
  static inline std::atomic<int> in_flight_{0};
  bool held_;
};

// Reads the request body, failing when the page stops sending for too long.
template <class Parser>
asio::awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             Parser& parser, std::chrono::milliseconds pause) {
  while (!parser.is_done()) {
    stream.expires_after(pause);
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, kNoThrow);
    if (error) {
      stream.expires_never();
      co_return error;
    }
  }
  stream.expires_never();
  co_return beast::error_code{};
}

// Reads and discards what the page still sends, for a short while.
asio::awaitable<void> drain(beast::tcp_stream& stream) {
  std::array<char, 64 * 1024> sink;
  stream.expires_after(kRefusedBodyDrainTime);
  for (;;) {
    auto [error, read] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
    if (error) break;
  }
  stream.expires_never();
}

// Ends the page's answer so that it cannot pass for a complete one.
void break_off(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  stream.socket().close(ignored);
}

bool answer_has_body(unsigned status, http::verb method) {
  if (method == http::verb::head) return false;
  return !(status < 200 || status == 204 || status == 304);
}

// The answer's head as it goes on the wire.  Written by hand, because header
// containers regroup repeated names and the remote's order must stay.  The
// body is framed by this server: with the remote's length when it gave one,
// otherwise in chunks.
std::string answer_head(unsigned version, const ClientResponse& remote, bool keep_alive,
                        std::optional<std::uint64_t> length, bool chunked) {
  std::string reason = remote.reason();
  if (reason.empty())
    reason = std::string(http::obsolete_reason(http::int_to_status(remote.status())));
  std::string head = (version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(remote.status()) +
                     " " + reason + "\r\n";
  for (const auto& header : headers_for_page(remote.headers())) {
    head += header.name + ": " + header.value + "\r\n";
  }
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  if (version >= 11 && !keep_alive) head += "Connection: close\r\n";
  if (version < 11 && keep_alive) head += "Connection: keep-alive\r\n";
  return head + "\r\n";
}

// One write to the page: what is still to go of the head, a body piece in its
// framing, and the end of a chunked body.
asio::awaitable<beast::error_code> write_to_page(beast::tcp_stream& stream, const std::string& head,
                                                 const std::string& piece, bool chunked,
                                                 bool last) {
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  char size_line[24];
  auto size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  std::array<asio::const_buffer, 5> buffers;
  std::size_t count = 0;
  buffers[count++] = asio::buffer(head);
  if (!piece.empty()) {
    if (chunked) buffers[count++] = asio::buffer(size_line, static_cast<std::size_t>(size_length));
    buffers[count++] = asio::buffer(piece);
    if (chunked) buffers[count++] = asio::buffer(kLineEnd.data(), kLineEnd.size());
  }
  if (last && chunked) buffers[count++] = asio::buffer(kLastChunk.data(), kLastChunk.size());
  co_return co_await write_soon(stream, std::span<const asio::const_buffer>(buffers.data(), count));
}

// Streams the remote answer to the page.  Returns whether the connection can
// serve another request.
asio::awaitable<bool> stream_answer(beast::tcp_stream& stream, unsigned version, bool keep_alive,
                                    http::verb method, ClientResponse& remote) {
  bool has_body = answer_has_body(remote.status(), method);
  auto length = has_body ? remote.body_length() : std::nullopt;
  bool chunked = has_body && !length && version >= 11;
  // Without a length or chunks, the body ends with the connection.
  if (has_body && !length && !chunked) keep_alive = false;
  auto head = answer_head(version, remote, keep_alive, length, chunked);
  if (!has_body) {
    auto error = co_await write_to_page(stream, head, {}, false, true);
    co_return !error && keep_alive;
  }

  // A small answer has arrived whole with its head: one write carries both.
  // Otherwise the head goes out at once and the pieces follow as they come.
  for (;;) {
    std::string piece;
    if (head.empty() || remote.body_piece_ready()) {
      auto next = co_await remote.read_body_piece();
      if (!next) {
        log_failure("relay", next.error());
        break_off(stream);
        co_return false;
      }
      piece = std::move(*next);
    }
    bool last = remote.body_ended();
    auto error = co_await write_to_page(stream, head, piece, chunked, last);
    if (error) co_return false;
    if (last) {
      // Reading past the end hands the remote connection back; nothing is left to read.
      static_cast<void>(co_await remote.read_body_piece());
      co_return keep_alive;
    }
    head.clear();
  }
}

}  // namespace

asio::awaitable<bool> forward_api_request(const RemoteTarget& remote, HttpClient& client,
                                          IncomingRequest incoming) {
  const auto& head = incoming.parser.get();
  unsigned version = head.version();
  // The parser weighs every Connection header; the message looks at the first.
  bool keep_alive = incoming.parser.keep_alive();
  auto method = head.method();
  bool head_only = method == http::verb::head;

  auto declared = incoming.parser.content_length();
  if (declared && *declared > MAX_BODY_BYTES) {
    bool sent = co_await answer_error(incoming.stream, version, head_only,
                                      http::status::payload_too_large, kTooLarge, false);
    if (sent) co_await drain(incoming.stream);
    co_return false;
  }
  LargeBodySlot slot(declared && *declared >= kHugePageBodyBytes);
  if (declared && *declared >= kHugePageBodyBytes && !slot.held()) {
    bool sent = co_await answer_error(incoming.stream, version, head_only,
                                      http::status::service_unavailable, kBusy, false);
    if (sent) co_await drain(incoming.stream);
    co_return false;
  }
  HttpHeaderList page_headers = incoming.parser.take_header_lines();
  http::request_parser<http::string_body> body_parser{
      std::move(static_cast<http::request_parser<http::empty_body>&>(incoming.parser))};
  body_parser.body_limit(MAX_BODY_BYTES);  // a chunked body is counted as it arrives
  // Beast reads no more than the buffer's free room at a time; without room
  // a large upload would come in 512-byte reads.  The room stays with the
  // connection, so only requests with a body get it.
  if (!body_parser.is_done()) incoming.buffer.reserve(kBodyReadRoom);
  if (declared && *declared >= kHugePageBodyBytes) {
    auto& body = body_parser.get().body();
    body.reserve(*declared);
    prefer_huge_pages(body.data(), body.capacity());
  }
  auto read_error = co_await read_body(incoming.stream, incoming.buffer, body_parser,
                                       incoming.body_progress_time);
  if (read_error == http::error::body_limit) {
    bool sent = co_await answer_error(incoming.stream, version, head_only,
                                      http::status::payload_too_large, kTooLarge, false);
    if (sent) co_await drain(incoming.stream);
    co_return false;
  }
  if (read_error) {
    // A page that went away or stalled (the time-out has closed the socket
    // already) gets no answer; a broken chunked body gets a 400.
    if (read_error != beast::error::timeout && read_error != http::error::partial_message &&
        read_error != asio::error::eof && read_error != asio::error::connection_reset) {
      co_await answer_error(incoming.stream, version, head_only, http::status::bad_request,
                            kIncomplete, false);
    }
    co_return false;
  }

  auto& request = body_parser.get();
  ClientRequest outgoing;
  outgoing.method = std::string(request.method_string());
  std::string_view target = request.target();
  outgoing.url = without_trailing_slashes(remote.remote_base) +
                 (target.empty() ? std::string("/") : std::string(target));
  outgoing.headers = headers_for_remote(page_headers);
  outgoing.body = std::move(request.body());

  auto answer = co_await client.send(std::move(outgoing));
  // The page's status line needs three digits of a defined class.
  if (answer && (answer->status() < 100 || answer->status() > 599)) {
    answer = fail("status " + std::to_string(answer->status()) + " out of range");
  }
  if (!answer) {
    log_failure("relay " + std::string(target), answer.error());
    bool sent = co_await answer_error(incoming.stream, version, head_only,
                                      http::status::bad_gateway, kNoConnection, keep_alive);
    co_return sent&& keep_alive;
  }
  co_return co_await stream_answer(incoming.stream, version, keep_alive, method, *answer);
}

}  // namespace nivo
