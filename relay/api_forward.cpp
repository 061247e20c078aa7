#include "relay/api_forward.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <span>

#include "common/diagnostics.h"
#include "common/lingering_close.h"
#include "common/write_soon.h"
#include "relay/page_answer.h"
#include "relay/relay_headers.h"

namespace nivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTooLarge = R"({"error":"Слишком большой запрос"})";
constexpr std::string_view kNoConnection = R"({"error":"Нет связи с сервером"})";
constexpr std::size_t kBodyReadRoom = 256 * 1024;
// Bodies with a length from this size on (video uploads from the chat) pass
// through piece by piece instead of being held whole: memory stays flat and
// the remote receives while the page still sends.  Smaller ones are held, so
// that a request that meets a stale connection can be sent again whole.
constexpr std::uint64_t kStreamedBodyBytes = 8 << 20;

// Returns whether the answer went out whole.
asio::awaitable<bool> answer_error(PageConnection& page, http::status status,
                                   std::string_view body) {
  http::response<http::string_body> response{status, page.shape.version};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.body() = std::string(body);
  response.prepare_payload();
  co_return co_await write_answer(page.stream, std::move(response), page.shape);
}

// Reads more of the request body, waiting at most `pause` for it.  A stall
// ends the read but not the connection, so that the page can still be told.
template <class Parser>
asio::awaitable<beast::error_code> read_more_body(beast::tcp_stream& stream,
                                                  beast::flat_buffer& buffer, Parser& parser,
                                                  std::chrono::milliseconds pause) {
  asio::steady_timer stall(stream.get_executor(), pause);
  auto first = co_await (http::async_read_some(stream, buffer, parser, kNoThrow) ||
                         stall.async_wait(kNoThrow));
  if (first.index() == 1) co_return beast::error::timeout;
  co_return std::get<0>(std::get<0>(first));
}

// Reads the request body, failing when the page stops sending for too long.
template <class Parser>
asio::awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             Parser& parser, std::chrono::milliseconds pause) {
  while (!parser.is_done()) {
    if (auto error = co_await read_more_body(stream, buffer, parser, pause)) co_return error;
  }
  co_return beast::error_code{};
}

// The page's body as pieces for the remote, read as the remote takes them.
// Remembers whether the page side failed, which leaves nobody to answer.
class PageBodyPieces {
 public:
  PageBodyPieces(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                 http::request_parser<http::empty_body>& head_parser,
                 std::chrono::milliseconds pause)
      : stream_(stream), buffer_(buffer), parser_(std::move(head_parser)), pause_(pause) {}

  bool page_failed() const { return page_failed_; }
  bool all_read() const { return parser_.is_done(); }

  asio::awaitable<Result<std::string>> next() {
    while (!parser_.is_done()) {
      std::string piece(kBodyReadRoom, '\0');
      auto& body = parser_.get().body();
      body.data = piece.data();
      body.size = piece.size();
      auto error = co_await read_more_body(stream_, buffer_, parser_, pause_);
      if (error == http::error::need_buffer) error = {};
      if (error) {
        page_failed_ = true;
        co_return fail("the page's body: " + error.message());
      }
      piece.resize(piece.size() - body.size);
      if (!piece.empty()) co_return piece;
    }
    co_return std::string();
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body> parser_;
  std::chrono::milliseconds pause_;
  bool page_failed_ = false;
};

// A body too large, or one that cannot be read to its end (broken chunks,
// the page stalled or stopped sending): the page is told so while it can
// still hear it, and nothing is sent to the remote.
asio::awaitable<void> refuse_body(PageConnection& page) {
  page.shape.keep_alive = false;
  bool sent = co_await answer_error(page, http::status::payload_too_large, kTooLarge);
  if (sent) co_await linger_before_close(page.stream);
}

// Ends the page's answer so that it cannot pass for a complete one.
void break_off(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  stream.socket().close(ignored);
}

void append_number(std::string& text, std::uint64_t number) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

bool answer_has_body(unsigned status, const PageRequestShape& shape) {
  if (shape.head_only) return false;
  return !(status < 200 || status == 204 || status == 304);
}

// The answer's head as it goes on the wire.  Written by hand, because header
// containers regroup repeated names and the remote's order must stay.  The
// body is framed by this server: with the remote's length when it gave one,
// otherwise in chunks.
std::string answer_head(const PageRequestShape& shape, const ClientResponse& remote,
                        std::optional<std::uint64_t> length, bool chunked) {
  std::string_view reason = remote.reason();
  if (reason.empty()) reason = http::obsolete_reason(http::int_to_status(remote.status()));
  std::string head;
  head.reserve(512);
  head.append(shape.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  append_number(head, remote.status());
  head.append(" ").append(reason).append("\r\n");
  append_headers_for_page(remote.headers(), head);
  if (length) {
    head.append("Content-Length: ");
    append_number(head, *length);
    head.append("\r\n");
  }
  if (chunked) head.append("Transfer-Encoding: chunked\r\n");
  if (shape.version >= 11 && !shape.keep_alive) head.append("Connection: close\r\n");
  if (shape.version < 11 && shape.keep_alive) head.append("Connection: keep-alive\r\n");
  head.append("\r\n");
  return head;
}

// One write to the page: what is still to go of the head, a body piece in its
// framing, and the end of a chunked body.
asio::awaitable<beast::error_code> write_to_page(beast::tcp_stream& stream, const std::string& head,
                                                 const std::string& piece, bool chunked,
                                                 bool last) {
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  char size_line[24];
  std::size_t size_length = 0;
  if (chunked) {
    auto end = std::to_chars(size_line, size_line + 16, piece.size(), 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    size_length = static_cast<std::size_t>(end - size_line);
  }
  std::array<asio::const_buffer, 5> buffers;
  std::size_t count = 0;
  buffers[count++] = asio::buffer(head);
  if (!piece.empty()) {
    if (chunked) buffers[count++] = asio::buffer(size_line, size_length);
    buffers[count++] = asio::buffer(piece);
    if (chunked) buffers[count++] = asio::buffer(kLineEnd.data(), kLineEnd.size());
  }
  if (last && chunked) buffers[count++] = asio::buffer(kLastChunk.data(), kLastChunk.size());
  co_return co_await write_soon(stream, std::span<const asio::const_buffer>(buffers.data(), count));
}

// Streams the remote answer to the page.  Returns whether the connection can
// serve another request.
asio::awaitable<bool> stream_answer(PageConnection& page, ClientResponse& remote) {
  auto& stream = page.stream;
  bool has_body = answer_has_body(remote.status(), page.shape);
  auto length = has_body ? remote.body_length() : std::nullopt;
  bool chunked = has_body && !length && page.shape.version >= 11;
  // Without a length or chunks, the body ends with the connection.
  if (has_body && !length && !chunked) page.shape.keep_alive = false;
  auto head = answer_head(page.shape, remote, length, chunked);
  if (!has_body) {
    auto error = co_await write_to_page(stream, head, {}, false, true);
    co_return !error && page.shape.keep_alive;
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
      co_return page.shape.keep_alive;
    }
    head.clear();
  }
}

// Passes the remote's answer on, or tells the page that there was none.
asio::awaitable<bool> answer_remote(PageConnection& page, const std::string& target,
                                    Result<ClientResponse> answer) {
  // The page's status line needs three digits of a defined class.
  if (answer && (answer->status() < 100 || answer->status() > 599)) {
    answer = fail("status " + std::to_string(answer->status()) + " out of range");
  }
  if (!answer) {
    log_failure("relay " + target, answer.error());
    bool sent = co_await answer_error(page, http::status::bad_gateway, kNoConnection);
    co_return sent&& page.shape.keep_alive;
  }
  co_return co_await stream_answer(page, *answer);
}

}  // namespace

asio::awaitable<bool> forward_api_request(const RemoteTarget& remote, HttpClient& client,
                                          PageConnection& page) {
  const auto& head = page.parser.get();
  std::string target(head.target());
  auto declared = page.parser.content_length();
  if (declared && *declared > MAX_BODY_BYTES) {
    log_failure("relay " + target, "the page's body is over the limit");
    co_await refuse_body(page);
    co_return false;
  }
  ClientRequest outgoing;
  outgoing.method = std::string(head.method_string());
  outgoing.url =
      without_trailing_slashes(remote.remote_base) + (target.empty() ? std::string("/") : target);
  outgoing.headers = headers_for_remote(page.parser.take_header_lines());
  auto& head_parser = static_cast<http::request_parser<http::empty_body>&>(page.parser);

  if (declared && *declared >= kStreamedBodyBytes) {
    page.buffer.reserve(kBodyReadRoom);
    PageBodyPieces pieces(page.stream, page.buffer, head_parser, page.body_progress_time);
    outgoing.streamed_body = [&pieces] { return pieces.next(); };
    outgoing.streamed_body_length = *declared;
    auto answer = co_await client.send(std::move(outgoing));
    // The remote got a body cut short and drops it; the page hears why, if
    // it still listens.
    if (pieces.page_failed()) {
      if (!answer) log_failure("relay " + target, answer.error());
      co_await refuse_body(page);
      co_return false;
    }
    if (pieces.all_read()) co_return co_await answer_remote(page, target, std::move(answer));
    // The remote stopped taking the body: the rest of it must not be read as
    // the next request.
    page.shape.keep_alive = false;
    if (co_await answer_remote(page, target, std::move(answer))) {
      co_await linger_before_close(page.stream);
    }
    co_return false;
  }
  http::request_parser<http::string_body> body_parser{std::move(head_parser)};
  body_parser.body_limit(MAX_BODY_BYTES);  // a chunked body is counted as it arrives
  // Beast reads no more than the buffer's free room at a time; without room
  // a large upload would come in 512-byte reads.  The room stays with the
  // connection, so only requests with a body get it.
  if (!body_parser.is_done()) page.buffer.reserve(kBodyReadRoom);
  auto read_error =
      co_await read_body(page.stream, page.buffer, body_parser, page.body_progress_time);
  if (read_error) {
    log_failure("relay " + target, "the page's body: " + read_error.message());
    co_await refuse_body(page);
    co_return false;
  }

  outgoing.body = std::move(body_parser.get().body());
  auto answer = co_await client.send(std::move(outgoing));
  co_return co_await answer_remote(page, target, std::move(answer));
}

}  // namespace nivo
