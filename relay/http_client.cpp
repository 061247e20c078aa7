/*
 * Sends HTTP/1.1 requests over plain TCP or TLS and returns the answer's head while its body is
 * still to be read from the connection. HttpClient::send loops over redirects around
 * ClientPool::exchange, which builds the request text, takes an idle connection or opens one, and
 * lets PooledConnection write it and parse the head. The connection then moves into the
 * ClientResponse and returns to the pool only after read_body_piece has reached the empty end
 * piece. Idle connections are filed by the io_context that opened them and guarded by shard
 * mutexes; a service in each context remembers the pools to empty when it shuts down.
 */
#include "relay/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <span>

#include "common/http_header.h"
#include "common/write_soon.h"
#include "relay/trust_anchors.h"
#include "relay/url.h"

namespace nivo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Completions hand back their error code in a tuple in place of throwing, so each call that uses
// this has to look at the code itself.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Counts redirects followed, not answers: the sixth redirect answer in a row makes send fail.
constexpr int kMaxRedirects = 5;
// Sizes both the piece buffer and the room reserved for socket reads, so one body piece is at most
// 65536 bytes.
constexpr std::size_t kBodyPieceBytes = 64 * 1024;
// The limit holds per client, io_context and key: a client used on 4 contexts may keep 256 idle
// connections to one host.
constexpr std::size_t kIdleConnectionsPerHost = 64;
constexpr auto kSafeReuseIdle = std::chrono::seconds(2);
// Lanes 3 and 19 both land in shard 3 and share its mutex, but their connections stay apart
// because the shard's map is keyed by the full lane number.
constexpr std::size_t kIdleShards = 16;

// What the client keeps per io_context: a number, handed out on first use, that
// picks the lock the context's idle connections sit under, so lanes never wait
// on each other; and the clients holding idle connections opened on it, so
// that those are closed before the context's socket services go away.
class LaneIdleConnections : public asio::execution_context::service {
 public:
  using key_type = LaneIdleConnections;
  // Asio finds the service in a context by this object together with key_type.
  static inline asio::execution_context::id id;
  // Numbers count up across the process and are not handed out again when a context ends, so a new
  // context cannot find connections filed under an earlier one.
  explicit LaneIdleConnections(asio::execution_context& context)
      : asio::execution_context::service(context), number(next_number_.fetch_add(1)) {}
  const std::size_t number;

  void add(const std::shared_ptr<ClientPool>& pool);
  void close_all();

 private:
  // Asio shuts down all services of a context before it destroys the first, so the socket service
  // still exists while the idle sockets are closed.
  void shutdown() override { close_all(); }
  static inline std::atomic<std::size_t> next_number_{0};
  std::mutex mutex_;
  // Weak, so that a context does not keep the pool of a destroyed client alive; expired entries
  // are dropped at the next add.
  std::vector<std::weak_ptr<ClientPool>> pools_;
};

// Creates the service, and so assigns the lane number, when the context does not have one yet.
LaneIdleConnections& lane_of(asio::execution_context& context) {
  return asio::use_service<LaneIdleConnections>(context);
}

// Accepts the characters HTTP allows in methods and header names. Space, colon, CR and LF are
// outside the set, so a name such as "X-A: b" is refused and cannot spill into another field or
// line.
bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (lower_ascii(c) >= 'a' && lower_ascii(c) <= 'z') ||
           kSpecials.find(c) != kSpecials.npos;
  });
}

std::string describe(const beast::error_code& error) {
  if (error == beast::error::timeout) return "time-out";
  return error.message();
}

// Answers are read through their header lines only.
using ResponseParser = OrderedHeaderParser<http::response_parser<http::buffer_body>, false>;

// The request as it goes on the wire.  Written by hand, because header
// containers regroup repeated names and the order must stay as given.
struct OutgoingMessage {
  std::string head;
  // Moved out of the ClientRequest and moved back at the end of ClientPool::exchange, so that a
  // redirect can send it again.
  std::string body;
  // The parser has to be told, since the answer to HEAD may announce a length and yet carries no
  // body.
  bool is_head_request = false;
  // Pieces that follow `body` on the wire, and how many bytes they must make.
  std::function<asio::awaitable<Result<std::string>>()> streamed_body;
  std::uint64_t streamed_body_length = 0;
};

}  // namespace

// One open connection to a remote host, with the parser of the answer that is
// being read on it.
class PooledConnection {
 public:
  // Each constructor fills one of plain_ and tls_ and leaves the other empty; later code tests
  // tls_ to tell which stream is in use.
  PooledConnection(std::string key, std::weak_ptr<ClientPool> pool, beast::tcp_stream tcp)
      : key_(std::move(key)), pool_(std::move(pool)), plain_(std::move(tcp)) {
    reserve_read_room();
  }

  PooledConnection(std::string key, std::weak_ptr<ClientPool> pool,
                   std::unique_ptr<ssl::stream<beast::tcp_stream>> tls)
      : key_(std::move(key)), pool_(std::move(pool)), tls_(std::move(tls)) {
    reserve_read_room();
  }

  const std::string& key() const { return key_; }

  // Deadlines and the socket handle live on the TCP layer, so under TLS this reaches through to
  // the layer below.
  beast::tcp_stream& tcp() { return tls_ ? tls_->next_layer() : *plain_; }

  // An expiry stays on the stream until it is replaced and covers the later body reads too. A
  // pooled connection still carries the one of its previous request, hence the explicit reset when
  // there is no deadline.
  void set_deadline(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (deadline) {
      tcp().expires_at(*deadline);
    } else {
      tcp().expires_never();
    }
  }

  // Sends the request and reads the head of its answer, skipping interim
  // 1xx answers.  `nothing_received` tells a stale pooled connection apart.
  // When a streamed body fails on its own side, `body_failure` says why.
  asio::awaitable<beast::error_code> exchange(const OutgoingMessage& request,
                                              bool& nothing_received, std::string& body_failure) {
    nothing_received = true;
    if (tls_) co_return co_await exchange_on(*tls_, request, nothing_received, body_failure);
    co_return co_await exchange_on(*plain_, request, nothing_received, body_failure);
  }

  // Usable once exchange has returned without an error and until give_back clears the parser.
  ResponseParser& parser() { return *parser_; }

  // The next body piece; empty at the end of the body.
  asio::awaitable<Result<std::string>> read_piece() {
    // One turn may consume only chunk framing and yield no body bytes. Since an empty piece means
    // the end, the loop goes on until there are bytes, the end or an error.
    for (;;) {
      if (parser_->is_done()) co_return std::string();
      auto& body = parser_->get().body();
      // The parser writes at `data` and lowers `size` by what it wrote, so both are set afresh on
      // each turn.
      body.data = piece_.data();
      body.size = piece_.size();
      // A small body arrives with the head: parsing it here spares a read
      // operation that would complete at once and still go round the loop.
      beast::error_code error = http::error::need_more;
      // put returns how many bytes it used; the rest stays in the buffer for the next turn or,
      // past the end of the answer, makes the connection unfit for reuse.
      if (buffer_.size() > 0) buffer_.consume(parser_->put(buffer_.data(), error));
      // The socket is read only if the buffered bytes gave no body data; otherwise those bytes are
      // returned at once without waiting on the remote.
      if (error == http::error::need_more && body.size == piece_.size()) {
        if (tls_) {
          error = co_await read_some_on(*tls_);
        } else {
          error = co_await read_some_on(*plain_);
        }
      }
      // Neither code is a failure: need_buffer means the piece is full, need_more that the message
      // goes on.
      if (error == http::error::need_buffer || error == http::error::need_more) error = {};
      if (error) co_return fail("the answer broke off: " + describe(error));
      // With 65036 of the 65536 bytes still free, the piece holds 500.
      std::size_t got = piece_.size() - body.size;
      if (got > 0) co_return std::string(piece_.data(), got);
    }
  }

  // Bytes past the end of the answer are not an answer to anything yet asked:
  // a connection holding them would hand them to the next request.
  bool reusable() const {
    // is_done comes before keep_alive, which needs a parsed head. keep_alive is false when the
    // remote asked to close, and also when the body was ended by the close itself.
    return parser_ && parser_->is_done() && parser_->keep_alive() && buffer_.size() == 0;
  }

  // Whether the connection can carry a request: the remote has neither sent
  // anything nor closed it while it sat idle.
  bool still_quiet() {
    char byte;
    // Peeks without blocking or taking the byte. 0 means the remote closed, 1 that unasked bytes
    // wait, and just "would block" counts as quiet. Under TLS this sees raw records, so an unread
    // record rules the connection out even if it holds no HTTP data.
    auto peeked = ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  void mark_idle() { idle_since_ = std::chrono::steady_clock::now(); }

  std::chrono::steady_clock::duration idle_for() const {
    return std::chrono::steady_clock::now() - idle_since_;
  }

  bool body_done() const { return parser_ && parser_->is_done(); }

  bool has_unread_bytes() const { return buffer_.size() > 0; }

  // Hands the connection back to its client's pool, if the client still exists.
  static void give_back(std::unique_ptr<PooledConnection> connection);

 private:
  // Beast reads no more than the buffer's free room at a time; a small
  // buffer would take large bodies in 512-byte reads.
  void reserve_read_room() { buffer_.reserve(kBodyPieceBytes); }

  template <class Stream>
  static asio::awaitable<beast::error_code> write_on(Stream& stream,
                                                     std::span<const asio::const_buffer> wire) {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      co_return co_await write_soon(stream, wire);
    } else {
      // async_write completes only when all bytes are written or an error stops it, so the count
      // needs no check.
      auto [error, written] = co_await asio::async_write(stream, wire, kNoThrow);
      co_return error;
    }
  }

  // Passes a streamed body on as its pieces come, checking that they make
  // the announced length: a body cut short must not end the request early.
  template <class Stream>
  static asio::awaitable<beast::error_code> stream_body_on(Stream& stream,
                                                           const OutgoingMessage& request,
                                                           std::string& body_failure) {
    // Never exceeds the announced length, which keeps the subtraction below from wrapping round.
    std::uint64_t sent = 0;
    for (;;) {
      auto piece = co_await request.streamed_body();
      if (!piece) body_failure = piece.error();
      // With 10 bytes announced and 8 sent, a piece of 3 is more than the 2 left and fails before
      // any of it is written.
      if (piece && piece->size() > request.streamed_body_length - sent) {
        body_failure = "the body is longer than announced";
      }
      if (piece && piece->empty() && sent != request.streamed_body_length) {
        body_failure = "the body ended before its announced length";
      }
      // The returned code is only a marker: ClientPool::exchange looks at body_failure first and
      // drops the connection, which is stuck in the middle of a request.
      if (!body_failure.empty()) co_return asio::error::operation_aborted;
      if (piece->empty()) co_return beast::error_code{};
      sent += piece->size();
      // The buffer only points into `piece`, which stays alive in the coroutine's frame until the
      // write is over.
      std::array<asio::const_buffer, 1> wire{asio::buffer(*piece)};
      if (auto error = co_await write_on(stream, wire)) co_return error;
    }
  }

  template <class Stream>
  asio::awaitable<beast::error_code> exchange_on(Stream& stream, const OutgoingMessage& request,
                                                 bool& nothing_received,
                                                 std::string& body_failure) {
    // Head and body go out in one gathered write without being copied together; both must outlive
    // it, which the caller's message does.
    std::array<asio::const_buffer, 2> wire{asio::buffer(request.head), asio::buffer(request.body)};
    if (auto error = co_await write_on(stream, wire)) co_return error;
    if (request.streamed_body) {
      if (auto error = co_await stream_body_on(stream, request, body_failure)) co_return error;
    }
    for (;;) {
      // A Beast parser handles one message only, and an interim answer is a message of its own. A
      // 100 followed by a 200 therefore takes two turns and two parsers.
      parser_.emplace();
      // Lifts Beast's default limit on body size, which would fail large downloads;
      // read_whole_body applies the caller's own limit.
      parser_->body_limit(boost::none);
      if (request.is_head_request) parser_->skip(true);
      auto [error, read] = co_await http::async_read_header(stream, buffer_, *parser_, kNoThrow);
      // Checked before the error, because a head that breaks off midway still proves that the
      // remote began to answer. Once false, it stays so for the rest of the exchange.
      if (parser_->got_some()) nothing_received = false;
      if (error) co_return error;
      unsigned status = parser_->get().result_int();
      // 101 is a final answer although it is in the 1xx range: no further HTTP head follows it.
      if (status < 100 || status >= 200 || status == 101) co_return beast::error_code{};
    }
  }

  template <class Stream>
  asio::awaitable<beast::error_code> read_some_on(Stream& stream) {
    auto [error, read] = co_await http::async_read_some(stream, buffer_, *parser_, kNoThrow);
    co_return error;
  }

  std::string key_;
  std::weak_ptr<ClientPool> pool_;
  std::optional<beast::tcp_stream> plain_;
  std::unique_ptr<ssl::stream<beast::tcp_stream>> tls_;
  // Holds bytes read from the socket but not yet parsed, such as the start of a body that arrived
  // with the head.
  beast::flat_buffer buffer_;
  std::optional<ResponseParser> parser_;
  // Together with the read buffer this makes each connection, idle ones included, hold at least
  // 128 KiB.
  std::array<char, kBodyPieceBytes> piece_{};
  std::chrono::steady_clock::time_point idle_since_;
};

// The settings, TLS context and idle connections of one client.
class ClientPool : public std::enable_shared_from_this<ClientPool> {
 public:
  explicit ClientPool(HttpClientSettings client_settings)
      : settings(std::move(client_settings)),
        tls_context(client_tls_context_or_none_trusted(settings.root_certificates_pem)) {}

  // `recent_only`: a request that must not be sent twice takes only a
  // connection idle for a short while, since servers close idle ones after a
  // few seconds (5 s is common) and such a request cannot be retried.
  std::unique_ptr<PooledConnection> take_idle(const std::string& key, std::size_t lane,
                                              bool recent_only) {
    auto& shard = shards_[lane % kIdleShards];
    std::lock_guard lock(shard.mutex);
    auto on_lane = shard.idle.find(lane);
    if (on_lane == shard.idle.end()) return nullptr;
    auto found = on_lane->second.find(key);
    if (found == on_lane->second.end()) return nullptr;
    // Takes the connection given back last, which is the least likely to have been closed
    // meanwhile. One that fails a check is closed, not put back: a POST that finds a connection
    // idle for 3 s discards it.
    while (!found->second.empty()) {
      auto connection = std::move(found->second.back());
      found->second.pop_back();
      if (recent_only && connection->idle_for() > kSafeReuseIdle) continue;
      if (connection->still_quiet()) return connection;
    }
    return nullptr;
  }

  void keep_idle(std::unique_ptr<PooledConnection> connection) {
    // The lane comes from the connection's own socket, not from the thread that hands it back.
    auto& lane = lane_of(asio::query(connection->tcp().get_executor(), asio::execution::context));
    auto& shard = shards_[lane.number % kIdleShards];
    std::lock_guard lock(shard.mutex);
    auto [on_lane, first_on_lane] = shard.idle.try_emplace(lane.number);
    // Registration happens only when the lane's entry is created. The entry remains when its lists
    // run empty, so close_idle has to remove it, or later connections would not be registered
    // again.
    if (first_on_lane) lane.add(shared_from_this());
    auto& list = on_lane->second[connection->key()];
    // A connection over the limit is not moved from and closes when the parameter is destroyed.
    if (list.size() < kIdleConnectionsPerHost) list.push_back(std::move(connection));
  }

  // Closes the idle connections opened on the lane.
  void close_idle(std::size_t lane) {
    IdleByKey closing;  // outlives the lock: sockets close without holding it
    auto& shard = shards_[lane % kIdleShards];
    std::lock_guard lock(shard.mutex);
    if (auto on_lane = shard.idle.extract(lane)) closing = std::move(on_lane.mapped());
  }

  asio::awaitable<Result<ClientResponse>> exchange(ClientRequest& request);

  // Must stay declared before tls_context, whose initializer reads it. Being const, it can be read
  // from many threads without a lock.
  const HttpClientSettings settings;
  ssl::context tls_context;

 private:
  asio::awaitable<Result<std::unique_ptr<PooledConnection>>> open(
      const ParsedUrl& url, const std::string& key,
      const std::optional<std::chrono::steady_clock::time_point>& deadline);

  // Idle connections by lane number, then by scheme, host and port.
  using IdleByKey = std::map<std::string, std::vector<std::unique_ptr<PooledConnection>>>;
  struct Shard {
    std::mutex mutex;
    std::map<std::size_t, IdleByKey> idle;
  };
  std::array<Shard, kIdleShards> shards_;
};

// keep_idle calls this with a shard mutex held, so the lock order is shard first, then mutex_.
void LaneIdleConnections::add(const std::shared_ptr<ClientPool>& pool) {
  std::lock_guard lock(mutex_);
  std::erase_if(pools_, [](const auto& known) { return known.expired(); });
  for (const auto& known : pools_) {
    // Neither side ordering before the other means that both share one owner, so the pool is
    // already listed.
    if (!known.owner_before(pool) && !pool.owner_before(known)) return;
  }
  pools_.push_back(pool);
}

void LaneIdleConnections::close_all() {
  std::vector<std::weak_ptr<ClientPool>> pools;
  {
    std::lock_guard lock(mutex_);
    // The list is taken out so that mutex_ is free before close_idle locks a shard; holding both
    // in this order could deadlock with keep_idle.
    pools.swap(pools_);
  }
  for (const auto& known : pools) {
    if (auto pool = known.lock()) pool->close_idle(number);
  }
}

// Call it only after the body's end. A connection that is not reusable, or whose pool is gone, is
// closed by going out of scope.
void PooledConnection::give_back(std::unique_ptr<PooledConnection> connection) {
  if (!connection->reusable()) return;
  // Only after reusable() has looked at it; the next exchange builds a new parser.
  connection->parser_.reset();
  connection->mark_idle();
  if (auto pool = connection->pool_.lock()) pool->keep_idle(std::move(connection));
}

namespace {

// The comparison is case-sensitive and the list closed: POST, PATCH, PROPFIND and even "get" count
// as not repeatable.
bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" ||
         method == "PUT" || method == "DELETE";
}

void append_header(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

// The body is moved out of the request only at the very end, so a refused request keeps it.
Result<OutgoingMessage> build_message(ClientRequest& request, const ParsedUrl& url,
                                      std::string_view host) {
  if (!is_token(request.method)) return fail("invalid method: " + request.method);
  OutgoingMessage message;
  message.is_head_request = request.method == "HEAD";
  auto& head = message.head;
  head.reserve(512);
  head.append(request.method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  append_header(head, "Host", host);
  bool has_accept = false;
  for (const auto& header : request.headers) {
    const auto& name = header.name;
    // Skipped because the client writes Host and the body length itself; a second, differing
    // length would leave the end of the body ambiguous.
    if (beast::iequals(name, "host") || beast::iequals(name, "content-length") ||
        beast::iequals(name, "transfer-encoding")) {
      continue;
    }
    if (!is_token(header.name) || !is_header_value(header.value)) {
      return fail("invalid header: " + header.name);
    }
    if (beast::iequals(name, "accept")) has_accept = true;
    append_header(head, header.name, header.value);
  }
  if (!has_accept) head.append("Accept: */*\r\n");
  // These methods send "Content-Length: 0" even with an empty body, while a GET without one sends
  // no length at all.
  bool expects_body =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.streamed_body) {
    if (!request.body.empty()) return fail("a streamed body comes with no body text");
    append_header(head, "Content-Length", std::to_string(request.streamed_body_length));
  } else if (!request.body.empty() || expects_body) {
    append_header(head, "Content-Length", std::to_string(request.body.size()));
  }
  head.append("\r\n");
  message.body = std::move(request.body);
  message.streamed_body = std::move(request.streamed_body);
  message.streamed_body_length = request.streamed_body_length;
  return message;
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<PooledConnection>>> ClientPool::open(
    const ParsedUrl& url, const std::string& key,
    const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  // Skips name resolution. A URL without a written port connects to 443 here, whatever its scheme.
  if (settings.fixed_address && lower_ascii(url.host) == lower_ascii(settings.host)) {
    endpoints.emplace_back(*settings.fixed_address, url.port_written ? url.port : 443);
  } else {
    tcp::resolver resolver(executor);
    auto [error, results] =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), kNoThrow);
    if (error) co_return fail("cannot resolve " + url.host + ": " + error.message());
    for (const auto& entry : results)
      endpoints.push_back(entry.endpoint());
  }

  beast::tcp_stream tcp(executor);
  // The earlier moment wins: with the default 20 s and a deadline 5 s away, connecting gets 5 s
  // for all addresses together.
  auto limit = std::chrono::steady_clock::now() + settings.connect_timeout;
  if (deadline && *deadline < limit) limit = *deadline;
  tcp.expires_at(limit);
  auto [error, endpoint] = co_await tcp.async_connect(endpoints, kNoThrow);
  std::string where = url.host + ":" + std::to_string(url.port);
  if (error == beast::error::timeout) co_return fail("connect time-out: " + where);
  if (error) co_return fail("cannot connect to " + where + ": " + error.message());
  // A failure here is passed over, since the connection works without the option.
  tcp.socket().set_option(tcp::no_delay(true), error);

  // A response may outlive its client; the weak pointer lets it finish without keeping the pool
  // alive.
  auto self = weak_from_this();
  if (!url.secure) co_return std::make_unique<PooledConnection>(key, self, std::move(tcp));

  auto tls = std::make_unique<ssl::stream<beast::tcp_stream>>(std::move(tcp), tls_context);
  // Has to precede the handshake, and uses the URL's host even when the socket went to
  // fixed_address.
  if (auto named = expect_server_name(tls->native_handle(), url.host); !named) {
    co_return fail(named.error());
  }
  // The connect limit is still set on the stream and would cut the handshake short; from here on
  // only the request's deadline counts.
  if (deadline) {
    tls->next_layer().expires_at(*deadline);
  } else {
    tls->next_layer().expires_never();
  }
  auto [handshake_error] = co_await tls->async_handshake(ssl::stream_base::client, kNoThrow);
  if (handshake_error) {
    co_return fail("TLS handshake with " + where + " failed: " + describe(handshake_error));
  }
  co_return std::make_unique<PooledConnection>(key, self, std::move(tls));
}

asio::awaitable<Result<ClientResponse>> ClientPool::exchange(ClientRequest& request) {
  auto url = parse_url(request.url);
  if (!url) co_return fail(url.error());
  auto host = host_header(*url);
  auto message = build_message(request, *url, host);
  if (!message) co_return fail(message.error());
  // Connections stay with the io_context that opened them, so that their
  // completions never wake another thread.
  auto executor = co_await asio::this_coro::executor;
  auto lane = lane_of(asio::query(executor, asio::execution::context)).number;
  // Lower case lets Example.org and example.org share connections, and the scheme keeps plain and
  // TLS ones apart.
  std::string key =
      (url->secure ? "https://" : "http://") + lower_ascii(host) + ":" + std::to_string(url->port);

  Result<ClientResponse> outcome = fail("no attempt made");
  // A pooled connection the remote has meanwhile closed fails before any byte
  // of the answer arrives; such a request is tried once more on a new one,
  // unless the remote may already have acted on it.
  bool may_repeat = is_idempotent(request.method) && !message->streamed_body;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto connection = take_idle(key, lane, !may_repeat);
    bool reused = connection != nullptr;
    if (!connection) {
      auto opened = co_await open(*url, key, request.deadline);
      if (!opened) {
        outcome = fail(opened.error());
        break;
      }
      connection = std::move(opened.value());
    }
    connection->set_deadline(request.deadline);
    bool nothing_received = true;
    std::string body_failure;
    auto error = co_await connection->exchange(*message, nothing_received, body_failure);
    if (!body_failure.empty()) {
      outcome = fail("the request body broke off: " + body_failure);
      break;
    }
    if (!error && !only_chunked_coding(connection->parser().header_lines())) {
      // Decoding is left to the page, which would see the coded bytes with
      // nothing saying how they were coded.
      outcome = fail("the answer has a transfer coding other than chunked");
      break;
    }
    if (!error) {
      unsigned status = connection->parser().get().result_int();
      // Copied, because the parser's own text goes away with the parser.
      std::string reason(connection->parser().get().reason());
      auto headers = connection->parser().take_header_lines();
      std::optional<std::uint64_t> body_length;
      // A chunked answer gets no body_length, since its end is found from the chunks.
      if (auto length = connection->parser().content_length();
          length && !connection->parser().chunked()) {
        body_length = *length;
      }
      // The connection moves along even when there is no body, as with 204; the caller still has
      // to read the empty end piece to return it to the pool.
      outcome = ClientResponse(status, std::move(reason), std::move(headers), body_length,
                               std::move(connection));
      break;
    }
    // All four conditions matter: a fresh connection was not stale, a begun answer shows that the
    // remote got the request, a non-repeatable request might act twice, and after a time-out no
    // time is left.
    if (reused && nothing_received && may_repeat && error != beast::error::timeout) continue;
    outcome = fail((nothing_received ? "connection closed before the answer: "
                                     : "the answer's head broke off: ") +
                   describe(error));
    break;
  }
  // Gives back what build_message took, so that a 307 or 308 can send the same body to the next
  // URL.
  request.body = std::move(message->body);
  request.streamed_body = std::move(message->streamed_body);
  co_return outcome;
}

ClientResponse::ClientResponse(unsigned status, std::string reason, HttpHeaderList headers,
                               std::optional<std::uint64_t> body_length,
                               std::unique_ptr<PooledConnection> connection)
    : status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      body_length_(body_length),
      connection_(std::move(connection)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// PooledConnection.
ClientResponse::ClientResponse(ClientResponse&&) noexcept = default;
ClientResponse& ClientResponse::operator=(ClientResponse&&) noexcept = default;
ClientResponse::~ClientResponse() = default;

// An empty connection_ means that nothing more will come: it is cleared at the body's end, after a
// failed read and when read_whole_body gives up.
bool ClientResponse::body_piece_ready() const {
  return !connection_ || connection_->body_done() || connection_->has_unread_bytes();
}

bool ClientResponse::body_ended() const {
  return !connection_ || connection_->body_done();
}

asio::awaitable<Result<std::string>> ClientResponse::read_body_piece() {
  // Calls after the end keep returning an empty piece. The same holds after a failure, so a caller
  // must stop at the first failure and not take the next empty piece for a complete body.
  if (!connection_) co_return std::string();
  auto piece = co_await connection_->read_piece();
  if (!piece) {
    connection_.reset();
  } else if (piece->empty()) {
    PooledConnection::give_back(std::move(connection_));
  }
  co_return piece;
}

asio::awaitable<Result<std::string>> ClientResponse::read_whole_body(std::size_t max_bytes) {
  std::string body;
  for (;;) {
    auto piece = co_await read_body_piece();
    if (!piece) co_return fail(piece.error());
    if (piece->empty()) co_return body;
    // The body never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100 and 90
    // held, a piece of 10 passes and one of 11 fails.
    if (piece->size() > max_bytes - body.size()) {
      // The rest of the answer is unread, so the connection cannot serve another request and is
      // closed.
      connection_.reset();
      co_return fail("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    }
    body += *piece;
  }
}

namespace {

// Other 3xx answers, such as 300 and 304, go to the caller even when redirects are followed.
bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `name` must be given in lower case. The first match wins, and a missing header looks the same as
// an empty one.
std::string header_value(const HttpHeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (lower_ascii(header.name) == name) return header.value;
  }
  return {};
}

// Switches a request over to a redirect's target the way browsers do.
void redirect(ClientRequest& request, unsigned status, const std::string& next_url) {
  auto from = parse_url(request.url);
  auto to = parse_url(next_url);
  // Scheme, host and port must all match, so going from https to http on one host counts as a
  // change and drops the credentials below. A URL that does not parse counts as different too.
  bool same_origin = from && to && from->secure == to->secure &&
                     lower_ascii(from->host) == lower_ascii(to->host) && from->port == to->port;
  // 303 turns any method but HEAD into GET; 301 and 302 do so only for POST. A PUT answered with
  // 302, or a POST with 307, keeps its method and body.
  bool becomes_get = status == 303 ? request.method != "HEAD"
                                   : (status == 301 || status == 302) && request.method == "POST";
  // Headers describing a body go away with it; Content-Length needs no care, as build_message
  // writes it anew.
  std::erase_if(request.headers, [&](const HttpHeader& header) {
    auto name = lower_ascii(header.name);
    if (becomes_get && (name == "content-type" || name == "content-encoding")) return true;
    return !same_origin && (name == "authorization" || name == "cookie");
  });
  if (becomes_get) {
    request.method = "GET";
    request.body.clear();
  }
  request.url = next_url;
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings)
    : pool_(std::make_shared<ClientPool>(std::move(settings))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<Result<ClientResponse>> HttpClient::send(ClientRequest request) {
  // The coroutine's own reference keeps the pool alive if the HttpClient is destroyed while this
  // is suspended.
  auto pool = pool_;
  for (int redirects = 0;; ++redirects) {
    auto response = co_await pool->exchange(request);
    if (!response || !pool->settings.follow_redirects || request.streamed_body ||
        !is_followed_redirect(response->status())) {
      co_return response;
    }
    auto location = header_value(response->headers(), "location");
    // Without a target there is nothing to follow, so the 3xx answer itself goes to the caller.
    if (location.empty()) co_return response;
    if (redirects == kMaxRedirects) co_return fail("too many redirects");
    // Resolved against the URL of the latest hop, since redirect updates request.url each time.
    auto next_url = resolve_location(request.url, location);
    if (!next_url) co_return fail("bad redirect target: " + location);
    // The redirect answer is dropped with its body unread at the end of this turn, which closes
    // its connection instead of pooling it.
    redirect(request, response->status(), *next_url);
  }
}

const HttpClientSettings& HttpClient::settings() const {
  return pool_->settings;
}

std::shared_ptr<HttpClient> build_http_client(
    const std::string& host, const std::optional<boost::asio::ip::address>& fixed_address,
    bool follow_redirects) {
  // The connect time-out and the trust anchors keep their defaults here; use the other overload to
  // set them.
  HttpClientSettings settings;
  settings.host = host;
  settings.fixed_address = fixed_address;
  settings.follow_redirects = follow_redirects;
  return build_http_client(std::move(settings));
}

std::shared_ptr<HttpClient> build_http_client(HttpClientSettings settings) {
  return std::make_shared<HttpClient>(std::move(settings));
}

void close_idle_connections(asio::io_context& context) {
  // The check avoids creating the service, and using up a lane number, in a context that never ran
  // a request.
  if (asio::has_service<LaneIdleConnections>(context)) lane_of(context).close_all();
}

}  // namespace nivo
