/*
 * Accepts connections, plain or TLS, and answers the requests on each one in turn until either
 * side ends it. listen() starts the accept loop, which gives every connection its own strand and
 * coroutine; serve_requests then reads a header, picks the path for it (chat socket, upload,
 * media, API or site page) and writes the answer. Blocking work goes to thread pools and comes
 * back to the connection's strand. A Shared value is copied into each connection, but most of it
 * refers to the service and its context, which must outlive them. begin_stop() ends accepting and
 * keep-alive, and wait_idle() then waits for answers under way.
 */
#include "service/http_service.h"

#include "service/client_address.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/range/iterator_range.hpp>

#include <chrono>
#include <limits>

#include "common/lingering_close.h"
#include "service/accounts.h"
#include "service/api_router.h"
#include "service/chat_socket.h"
#include "service/chat_uploads.h"
#include "service/endpoints.h"
#include "service/media_serving.h"
#include "service/request_guard.h"
#include "service/request_reading.h"
#include "service/security_headers.h"
#include "service/service_log.h"

namespace nivo::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// With this token an asynchronous call yields its error as the first element of a tuple instead of
// throwing, so each call's error has to be looked at.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A request must arrive whole, and an answer leave, within this time; an
// idle keep-alive connection is closed after it too.
constexpr auto kRequestTime = std::chrono::seconds(60);
// Bounds the header on its own; the body limit is set separately, once the path is known.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// Pages send no bodies; a stray one is read and dropped up to this size.
constexpr std::size_t kSiteBodyLimit = 16 * 1024;

// What a connection needs from the service. Copies are cheap, but the reference members point at
// objects owned elsewhere, so only the origins and the in-flight counter are kept alive by a copy.
struct Shared {
  ServiceContext& context;
  Site& site;
  bool secure;
  asio::thread_pool& slow_work;
  VideoConverter& converter;
  asio::thread_pool& password_work;
  // The origins pages of this service are served from: its listen address
  // and the public origin, when set.
  std::vector<std::string> own_origins;
  // Shared ownership, so a connection can still ask whether a stop has begun and release its hold.
  std::shared_ptr<InFlight> in_flight;
};

// Enough of a client-supplied value to recognise it in the log.
std::string loggable(std::string_view text) {
  constexpr std::size_t kMaxLogged = 120;
  return std::string(text.substr(0, kMaxLogged));
}

// Runs `work` on `pool` and resumes the caller as soon as it returns.
// co_spawn onto the pool would first queue the resumption behind every job
// still waiting there, so a burst would answer all at once at its end.
template <class Work>
asio::awaitable<ApiAnswer> answer_on(asio::thread_pool& pool, Work work) {
  auto initiation = [&pool](auto handler, Work work) {
    // Taken before the handler is moved into the job, because the executor is looked up through
    // the handler. The work guard made from it keeps the caller's context from running out of work
    // while the job is on the pool.
    auto caller = asio::get_associated_executor(handler);
    asio::post(pool, [handler = std::move(handler), work = std::move(work),
                      busy = asio::make_work_guard(caller)]() mutable {
      ApiAnswer answer = work();
      asio::dispatch(busy.get_executor(),
                     [handler = std::move(handler), answer = std::move(answer)]() mutable {
                       std::move(handler)(std::move(answer));
                     });
    });
  };
  ApiAnswer answer = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(ApiAnswer)>(
      initiation, asio::use_awaitable, std::move(work));
  co_return answer;
}

// Quick endpoints run right here on the connection's strand. Slow ones run on the password pool;
// the lambda may hold the request by reference because this coroutine stays suspended, with the
// request in its frame, until the answer is back.
asio::awaitable<ApiAnswer> answer_api(Shared& shared, ApiRequest request) {
  if (!is_slow_endpoint(request.endpoint)) co_return route_api(shared.context, request);
  ApiAnswer answer = co_await answer_on(
      shared.password_work, [&shared, &request] { return route_api(shared.context, request); });
  co_return answer;
}

// An absent header and an empty one both give an empty view. The view points into the request and
// must not outlive it.
std::string_view header_value(const http::request<http::string_body>& request, http::field name) {
  auto it = request.find(name);
  return it == request.end() ? std::string_view() : std::string_view(it->value());
}

HttpResponse json_answer(const ApiAnswer& answer, unsigned version, bool keep_alive) {
  HttpResponse response{static_cast<http::status>(answer.status), version};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  set_data_headers(response);
  // insert adds a line where set would replace the one before, so several cookies each keep their
  // own Set-Cookie header.
  for (const auto& cookie : answer.set_cookies)
    response.insert(http::field::set_cookie, cookie);
  // With the replace handler, invalid UTF-8 in a stored text becomes a replacement character; the
  // default handler would throw and lose the whole answer.
  response.body() = answer.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  response.keep_alive(keep_alive);
  // Works out Content-Length from the body, so it has to come after the body is set.
  response.prepare_payload();
  return response;
}

std::optional<SessionUser> session_of(ServiceContext& context,
                                      const http::request<http::string_body>& request) {
  // Beast keeps fields of the same name next to each other, so the walk covers the Cookie lines
  // and stops at the first other name. The first token found decides: if its session is unknown,
  // later Cookie lines are not tried.
  for (auto it = request.find(http::field::cookie);
       it != request.end() && it->name() == http::field::cookie; ++it) {
    std::string token = session_token_from(it->value());
    if (!token.empty()) return context.accounts.find_session(token);
  }
  return std::nullopt;
}

// The Host header is the client's own text, so one that is not a plain host is replaced by
// localhost instead of being built into an address.
std::string origin_of(const http::request<http::string_body>& request, bool secure) {
  std::string_view host = header_value(request, http::field::host);
  if (!is_plain_host(host)) host = "localhost";
  return std::string(secure ? "https://" : "http://") + std::string(host);
}

ApiRequest api_request_from(Shared& shared, const http::request<http::string_body>& request,
                            std::string_view path, std::string_view query,
                            const std::string& peer) {
  ApiRequest api;
  api.method = std::string(request.method_string());
  // Needs a path that begins with "/api/": "/api/me.php" becomes "me.php". On a path shorter than
  // the prefix substr would throw.
  api.endpoint = std::string(path.substr(std::string_view("/api/").size()));
  api.query = parse_query(query);
  api.body = request.body();
  // Has to exist before the session lookup and be asked after it, so that its result covers that
  // lookup. The endpoint can then tell a user who is not signed in from a database that did not
  // answer.
  UnavailableWatch watch;
  api.user = session_of(shared.context, request);
  api.database_unavailable = watch.tripped();
  auto forwarded = request.find("X-Forwarded-For");
  api.peer_address = client_address(
      peer, forwarded == request.end() ? std::string_view() : std::string_view(forwarded->value()),
      shared.context.settings.trusted_proxies);
  api.origin = origin_of(request, shared.secure);
  api.secure = shared.secure;
  return api;
}

// Everything but GET and HEAD counts as a change, including methods this service does not know, so
// those go through the origin and JSON checks as well.
bool changes_state(http::verb method) {
  return method != http::verb::get && method != http::verb::head;
}

// A page of another site must not act in the name of the user's cookie; a
// call without an Origin comes from no browser page and is left to the
// session check.
bool request_origin_allowed(const Shared& shared, const http::request<http::string_body>& request) {
  std::string_view origin = header_value(request, http::field::origin);
  if (origin.empty()) return true;
  std::vector<std::string> own = shared.own_origins;
  // The host the client used counts as an own origin too, since the service may be reached by a
  // name that is neither its listen address nor its public origin. A host that is not plain is
  // left out; origin_of would turn it into localhost and so admit an origin nobody asked for.
  if (is_plain_host(header_value(request, http::field::host)))
    own.push_back(origin_of(request, shared.secure));
  return is_allowed_origin(origin, own);
}

ApiAnswer not_json_refusal() {
  return answer_error(415, "Тело запроса должно быть JSON (Content-Type: application/json)");
}

ApiAnswer foreign_origin_refusal() {
  return answer_error(403, "Запрос с чужого сайта отклонён");
}

// Also writes the log line, so it is called once for each refusal.
ApiAnswer body_too_large(std::string_view path, const std::string& peer) {
  log_event("oversize body refused: " + loggable(path) + " from " + peer);
  return answer_error(413, "Слишком большой запрос");
}

// A cross-site page must not open a socket in the name of the user's cookie:
// the Origin, when sent, names this service's own host.
bool socket_origin_allowed(const http::request<http::string_body>& request) {
  std::string_view origin = header_value(request, http::field::origin);
  if (origin.empty()) return true;
  // Compares host and port only; the scheme of the origin plays no part.
  return origin_authority(origin) == header_value(request, http::field::host);
}

// Every stream type other than the plain TCP stream counts as TLS, which a newly added stream type
// would have to take into account.
template <class Stream>
constexpr bool kOverTls = !std::is_same_v<Stream, beast::tcp_stream>;

// Takes the response by value so that it lives in the coroutine's frame until the write is over.
// The deadline is set anew here because the time left from reading may be almost used up. Returns
// false when the connection can no longer be used.
template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, HttpResponse response) {
  set_transport_headers(response, kOverTls<Stream>);
  beast::get_lowest_layer(stream).expires_after(kRequestTime);
  auto [error, size] = co_await http::async_write(stream, response, kNoThrow);
  co_return !error;
}

template <class Stream>
asio::awaitable<bool> write_site_response(Stream& stream, SiteResponse response, http::verb method,
                                          unsigned version, bool keep_alive) {
  std::visit([](auto& head) { set_transport_headers(head, kOverTls<Stream>); }, response);
  beast::get_lowest_layer(stream).expires_after(kRequestTime);
  if (auto* file = std::get_if<FileResponse>(&response)) {
    file->version(version);
    file->keep_alive(keep_alive);
    auto [error, size] = co_await http::async_write(stream, *file, kNoThrow);
    co_return !error;
  }
  auto& text = std::get<HttpResponse>(response);
  if (method == http::verb::head && !text.body().empty()) {
    // A HEAD answer carries the length that GET would have but no bytes. The length is taken
    // before the body is cleared and then set by hand, since it no longer follows from the body.
    auto length = text.body().size();
    text.body().clear();
    text.content_length(length);
  }
  text.version(version);
  text.keep_alive(keep_alive);
  auto [error, size] = co_await http::async_write(stream, text, kNoThrow);
  co_return !error;
}

// Repeated header lines are joined with commas, as one list: two If-None-Match lines "a" and "b"
// are read as "a","b". For Accept-Encoding an absent header stays an empty optional, while a
// header with no value becomes an empty string, so the site can tell the two apart.
template <class Request>
ClientCopies client_copies(const Request& request) {
  ClientCopies copies;
  for (const auto& line :
       boost::make_iterator_range(request.equal_range(http::field::if_none_match))) {
    if (!copies.if_none_match.empty()) copies.if_none_match += ',';
    copies.if_none_match += line.value();
  }
  for (const auto& line :
       boost::make_iterator_range(request.equal_range(http::field::accept_encoding))) {
    if (copies.accept_encoding)
      *copies.accept_encoding += ',';
    else
      copies.accept_encoding.emplace();
    *copies.accept_encoding += line.value();
  }
  return copies;
}

// After a refusal the client still sends its body; it is taken in and
// dropped, so that the client sees the answer instead of a reset.  Under TLS
// the records are dropped undeciphered.
template <class Stream>
asio::awaitable<void> drain_refused_body(Stream& stream) {
  co_await linger_before_close(beast::get_lowest_layer(stream));
}

// Uploads and media travel in pieces of this size.
constexpr std::size_t kTransferPiece = 256 * 1024;

template <class Stream>
asio::awaitable<void> refuse_upload(Stream& stream, ApiAnswer answer, unsigned version,
                                    bool body_pending) {
  // The answer goes out before the rest of the body is taken in, and it announces that the
  // connection will close, since unread body bytes would otherwise be taken for the next request.
  co_await write_response(stream, json_answer(answer, version, false));
  if (body_pending) co_await drain_refused_body(stream);
}

// Videos are stored on the converter's pool and other uploads on the general one, so a long
// conversion does not hold up pictures or files. The ticket is a local of this coroutine, so it is
// given back only after the job has returned. The references in the job stay valid because the
// caller is suspended meanwhile.
asio::awaitable<ApiAnswer> store_on_worker(Shared& shared, const SessionUser& user,
                                           UploadReception& reception) {
  auto& workers =
      reception.kind() == UploadKind::Video ? shared.converter.pool() : shared.slow_work;
  // Held while waiting for a converter too, so one user cannot fill the queue.
  bool video = reception.kind() == UploadKind::Video;
  std::optional<ConversionTicket> ticket =
      video ? shared.converter.admit(user.id) : std::optional<ConversionTicket>();
  if (video && !ticket)
    co_return answer_error(429, "Предыдущее видео ещё обрабатывается, отправьте это после него");
  ApiAnswer answer = co_await answer_on(workers, [&shared, &user, &reception] {
    return store_upload(shared.context, user, reception, shared.converter);
  });
  co_return answer;
}

// A chat upload: the body goes to disk piece by piece as it arrives. False
// when the connection is not to be used again.
template <class Stream>
asio::awaitable<bool> serve_upload(Stream& stream, beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser, Shared& shared,
                                   UploadKind kind, const std::string& peer) {
  const auto& head = parser.get();
  // Copied out now because the parser is moved from further down, after which the reference to its
  // header must not be used.
  unsigned version = head.version();
  bool keep_alive = head.keep_alive();
  std::optional<ApiAnswer> refused;
  auto user = session_of(shared.context, head);
  auto boundary = multipart_boundary(header_value(head, http::field::content_type));
  auto declared = parser.content_length();
  // The first failing check decides the answer. The posting limit comes last, so a request refused
  // for its method, session, form or declared size never reaches that limit. A declared length
  // equal to the limit passes, and a body without a declared length is measured while it arrives.
  if (head.method() != http::verb::post)
    refused = method_not_allowed();
  else if (!user)
    refused = answer_error(401, "Требуется вход");
  else if (!boundary)
    refused = answer_error(400, "Нужна форма multipart/form-data");
  else if (declared && *declared > upload_body_limit(kind))
    refused = upload_too_large(kind);
  else if (auto busy = shared.context.posting.admit(user->id, PostingLimits::Kind::Upload))
    refused = busy;
  if (refused && refused->status == 413) log_event("oversize upload refused from " + peer);
  if (refused) {
    co_await refuse_upload(stream, *refused, version, !parser.is_done());
    co_return false;
  }

  UploadReception reception(shared.context.media, kind, *boundary);
  // Carries the parsed header over to a parser that fills a caller's buffer instead of a string.
  // Beast allows this only while no body has been parsed, so nothing before this point may read
  // the body.
  http::request_parser<http::buffer_body> body_parser(std::move(parser));
  // Needed besides the check of the declared length: a chunked body declares none and is stopped
  // only here.
  body_parser.body_limit(upload_body_limit(kind));
  std::vector<char> piece(kTransferPiece);
  // Beast reads no more than the buffer's free room at a time.
  buffer.reserve(kTransferPiece);
  while (!body_parser.is_done()) {
    auto& body = body_parser.get().body();
    body.data = piece.data();
    body.size = piece.size();
    // A slow line may take long for a large video; only a stall ends it.
    beast::get_lowest_layer(stream).expires_after(kRequestTime);
    auto [error, size] = co_await http::async_read(stream, buffer, body_parser, kNoThrow);
    // Means that the piece is full, not that reading failed; the next pass offers the buffer
    // again.
    if (error == http::error::need_buffer) error = {};
    if (error == http::error::body_limit) {
      log_event("oversize upload refused from " + peer);
      co_await refuse_upload(stream, upload_too_large(kind), version, true);
      co_return false;
    }
    // Cut off: the reception removes what it wrote.
    if (error) co_return false;
    // Beast leaves in body.size the room still free. With a piece of 262144 bytes and 200000 left
    // over, 62144 bytes arrived. A read may also bring none, which is why feed is called only for
    // more than zero.
    std::size_t got = piece.size() - body.size;
    if (got > 0 && !reception.feed(std::string_view(piece.data(), got))) {
      co_await refuse_upload(stream, reception.refusal(), version, !body_parser.is_done());
      co_return false;
    }
  }
  // The body has arrived whole here, so a refusal at this point leaves nothing to drain.
  if (!reception.finish()) {
    co_await refuse_upload(stream, reception.refusal(), version, false);
    co_return false;
  }
  // Named, not a temporary inside co_await: GCC 12 destroys those twice.
  ApiAnswer answer = co_await store_on_worker(shared, *user, reception);
  // Asked again because a stop may have begun during the upload or its processing; the answer then
  // tells the client that the connection closes.
  keep_alive = keep_alive && !shared.in_flight->stopping();
  bool written = co_await write_response(stream, json_answer(answer, version, keep_alive));
  co_return written&& keep_alive;
}

void set_media_headers(http::response_header<>& head, const MediaFile& media) {
  head.set(http::field::content_type, media.content_type);
  head.set(http::field::cache_control, "private");
  head.set(http::field::accept_ranges, "bytes");
  // Opened on its own, a file never runs as a page of the site.
  head.set("Content-Security-Policy", "sandbox");
  set_data_headers(head);
  if (!media.disposition.empty()) head.set(http::field::content_disposition, media.disposition);
}

// GET or HEAD of "/api/media/<name>", whole or one byte range.
template <class Stream>
asio::awaitable<bool> send_media(Stream& stream, Shared& shared,
                                 const http::request<http::string_body>& request,
                                 std::string_view name, bool keep_alive) {
  unsigned version = request.version();
  bool head_only = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head_only)
    co_return co_await write_response(stream,
                                      json_answer(method_not_allowed(), version, keep_alive));
  if (!session_of(shared.context, request))
    co_return co_await write_response(
        stream, json_answer(answer_error(401, "Требуется вход"), version, keep_alive));
  auto found = find_media(shared.context, name);
  beast::file file;
  beast::error_code open_error;
  // The file is opened before any header is sent, so a file that has vanished since the lookup
  // still gets a proper 404.
  if (auto* media = std::get_if<MediaFile>(&found))
    file.open(media->file.c_str(), beast::file_mode::scan, open_error);
  // If the lookup itself refused, no open was tried and open_error is clear, so the choice below
  // takes the lookup's own answer.
  if (std::holds_alternative<ApiAnswer>(found) || open_error) {
    ApiAnswer missing =
        open_error ? answer_error(404, "Файл не найден") : std::get<ApiAnswer>(found);
    co_return co_await write_response(stream, json_answer(missing, version, keep_alive));
  }
  const MediaFile& media = std::get<MediaFile>(found);

  http::response<http::buffer_body> response{http::status::ok, version};
  set_media_headers(response, media);
  set_transport_headers(response, kOverTls<Stream>);
  response.keep_alive(keep_alive);
  std::uint64_t first = 0;
  std::uint64_t length = media.size;
  // Without a usable range the whole file goes out with status 200. For a file of 1000 bytes and
  // the range 100 to 299, the answer is 206 with "bytes 100-299/1000", first is 100 and length is
  // 299 - 100 + 1 = 200.
  auto range = parse_byte_range(header_value(request, http::field::range), media.size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    response.result(http::status::range_not_satisfiable);
    response.set(http::field::content_range, "bytes */" + std::to_string(media.size));
    // A range outside the file is answered with the real size and no bytes.
    length = 0;
  } else if (auto* part = std::get_if<ByteRange>(&range)) {
    response.result(http::status::partial_content);
    response.set(http::field::content_range, "bytes " + std::to_string(part->first) + "-" +
                                                 std::to_string(part->last) + "/" +
                                                 std::to_string(media.size));
    first = part->first;
    length = part->last - part->first + 1;
  }
  // Set before the length is zeroed for HEAD, so that HEAD reports the size GET would send while
  // the code below sends nothing after the header.
  response.content_length(length);
  if (head_only) length = 0;
  beast::error_code seek_error;
  file.seek(first, seek_error);
  if (seek_error) co_return false;

  // Refers to the response rather than copying it, so the pieces placed in the response's body
  // below are what it sends.
  http::response_serializer<http::buffer_body> serializer{response};
  beast::get_lowest_layer(stream).expires_after(kRequestTime);
  auto [header_error, header_size] =
      co_await http::async_write_header(stream, serializer, kNoThrow);
  if (header_error) co_return false;
  if (head_only || length == 0) co_return true;
  // A short answer gets a buffer of its own length instead of a full piece.
  std::vector<char> piece(std::min<std::uint64_t>(kTransferPiece, length));
  for (std::uint64_t left = length; left > 0;) {
    beast::error_code read_error;
    std::size_t want = std::min<std::uint64_t>(piece.size(), left);
    std::size_t got = file.read(piece.data(), want, read_error);
    // The file shrank or failed under us: the answer cannot be completed.
    if (read_error || got == 0) co_return false;
    left -= got;
    response.body().data = piece.data();
    response.body().size = got;
    // False on the last piece ends the message. While it is true, the write reports need_buffer
    // once the piece is out, which is a request for the next piece and not a failure.
    response.body().more = left > 0;
    beast::get_lowest_layer(stream).expires_after(kRequestTime);
    auto [write_error, written] = co_await http::async_write(stream, serializer, kNoThrow);
    if (write_error == http::error::need_buffer) write_error = {};
    if (write_error) co_return false;
  }
  co_return true;
}

// Serves one connection, one request per pass. Leaving the loop with break leads to the orderly
// shutdown at the end; co_return skips it where the stream was handed on, or where a drain or a
// failed transfer has already finished with it. The parameters are taken by value because the
// coroutine runs on after its caller's arguments are gone.
template <class Stream>
asio::awaitable<void> serve_requests(Stream stream, Shared shared, std::string peer) {
  // Outlives the single request: bytes of the next request may arrive together with this one and
  // wait here. The parser, in contrast, serves one message and is made anew on each pass.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // Each endpoint's own limit is applied once the target is known; the
    // parser's default would refuse a large declared body as a bad request.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::get_lowest_layer(stream).expires_after(kRequestTime);
    auto [header_error, header_size] =
        co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    if (header_error) {
      // A client that left, or stayed silent too long, gets no answer. Anything else is a
      // malformed or oversized header and gets a 400, sent as HTTP/1.1 because the request's own
      // version may not have been read.
      if (header_error != http::error::end_of_stream && header_error != beast::error::timeout &&
          header_error != asio::error::eof && header_error != asio::error::connection_reset)
        co_await write_response(stream,
                                json_answer(answer_error(400, "Неверный запрос"), 11, false));
      break;
    }
    // Counted from the first byte of the answer's request to its last byte out.
    auto answering = shared.in_flight->hold();
    auto& head = parser.get();
    std::string_view target = head.target();
    // Target, path and query are views into the parser's header. For "/a?x=1" the path is "/a" and
    // the query "x=1". They stay valid while the body is read, but not after the parser is
    // released or moved.
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query =
        target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);
    bool is_api = path.starts_with("/api/");

    // Checked before the body is read and before any handler runs, so a refused call changes
    // nothing.
    if (is_api && changes_state(head.method()) && !request_origin_allowed(shared, head)) {
      log_event("foreign origin refused: " + loggable(header_value(head, http::field::origin)) +
                " for " + std::string(head.method_string()) + " " + loggable(path) + " from " +
                peer);
      co_await write_response(stream, json_answer(foreign_origin_refusal(), head.version(), false));
      if (!parser.is_done()) co_await drain_refused_body(stream);
      co_return;
    }

    if (is_api && path == "/api/chat.ws" && beast::websocket::is_upgrade(head)) {
      auto user = session_of(shared.context, head);
      if (!user) {
        co_await write_response(stream,
                                json_answer(answer_error(401, "Требуется вход"), 11, false));
        break;
      }
      if (!socket_origin_allowed(head)) {
        log_event("foreign origin refused for the chat socket: " +
                  loggable(header_value(head, http::field::origin)) + " from " + peer);
        co_await write_response(stream,
                                json_answer(answer_error(403, "Чужой источник"), 11, false));
        break;
      }
      // The stream moves into the chat socket, which is why this branch returns instead of
      // breaking to the shutdown below, where the stream would be used again.
      co_await run_chat_socket(std::move(stream), parser.release(), std::move(*user),
                               shared.context.hub);
      co_return;
    }

    std::string_view api_name = is_api ? path.substr(std::string_view("/api/").size()) : "";
    // Uploads branch off while the body is still unread, as they stream it to disk instead of
    // gathering it in a string.
    if (auto kind = upload_kind_of(api_name)) {
      if (!co_await serve_upload(stream, buffer, parser, shared, *kind, peer)) co_return;
      continue;
    }

    std::size_t limit =
        is_api ? body_limit_for(std::string(path.substr(std::string_view("/api/").size())))
               : kSiteBodyLimit;
    // A declared length over the limit is refused without reading the body. A chunked body has no
    // declared length and is caught by the parser's limit during the read.
    if (auto length = parser.content_length(); length && *length > limit) {
      co_await write_response(stream,
                              json_answer(body_too_large(path, peer), head.version(), false));
      co_await drain_refused_body(stream);
      co_return;
    }
    // Replaces the unlimited setting from the top of the loop, and must do so before the first
    // body byte is parsed.
    parser.body_limit(limit);
    auto [body_error, body_size] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (body_error == http::error::body_limit) {
      co_await write_response(stream,
                              json_answer(body_too_large(path, peer), head.version(), false));
      co_await drain_refused_body(stream);
      co_return;
    }
    if (body_error) break;

    auto& request = parser.get();
    // Once a stop has begun, the current request is still answered but is the last on its
    // connection.
    bool keep_alive = request.keep_alive() && !shared.in_flight->stopping();
    bool written = false;
    // Media goes first because send_media checks method and session itself and answers with file
    // bytes instead of JSON.
    if (is_api && api_name.starts_with("media/")) {
      written = co_await send_media(stream, shared, request, api_name.substr(6), keep_alive);
    } else if (is_api && changes_state(request.method()) && !request.body().empty() &&
               !is_json_content_type(header_value(request, http::field::content_type))) {
      std::string_view type = header_value(request, http::field::content_type);
      log_event("non-JSON body refused: " + (type.empty() ? "no type" : loggable(type)) + " for " +
                loggable(path) + " from " + peer);
      written = co_await write_response(
          stream, json_answer(not_json_refusal(), request.version(), keep_alive));
    } else if (is_api) {
      // Named, not a temporary inside co_await: GCC 12 destroys those twice.
      ApiRequest api = api_request_from(shared, request, path, query, peer);
      ApiAnswer answer = co_await answer_api(shared, std::move(api));
      // Only failures of the service itself are logged here; refusals in the 400 range are left to
      // the places that make them.
      if (answer.status >= 500)
        log_event(std::to_string(answer.status) + " on " + std::string(request.method_string()) +
                  " " + loggable(path) + ": " + answer.body.value("error", std::string()));
      if (request.method() == http::verb::head) answer.body = json::object();
      written = co_await write_response(stream, json_answer(answer, request.version(), keep_alive));
    } else {
      // A site page gets its version and keep-alive flag inside the writer, because the site
      // answers from the method, the path and the client's cached copies alone.
      written = co_await write_site_response(
          stream, shared.site.serve(request.method(), path, client_copies(request)),
          request.method(), request.version(), keep_alive);
    }
    if (!written || !keep_alive) break;
  }
  beast::error_code ignored;
  // Closes only the sending side, so the last answer can still reach the client. An error is
  // ignored, as the peer may already be gone.
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_plain(tcp::socket socket, Shared shared) {
  beast::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  // The client may have left before this runs; the peer is then an empty string and the connection
  // fails at its first read.
  std::string peer = error ? "" : endpoint.address().to_string();
  // Sends small writes at once instead of holding them back to be merged with later ones.
  socket.set_option(tcp::no_delay(true), error);
  co_await serve_requests(beast::tcp_stream(std::move(socket)), shared, std::move(peer));
}

asio::awaitable<void> serve_tls(tcp::socket socket, Shared shared, ssl::context& tls) {
  beast::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  std::string peer = error ? "" : endpoint.address().to_string();
  socket.set_option(tcp::no_delay(true), error);
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
  // Bounds the handshake too, so a client that connects and then says nothing does not keep the
  // connection open.
  beast::get_lowest_layer(stream).expires_after(kRequestTime);
  auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, kNoThrow);
  // Without a finished handshake no answer can be encrypted, so the connection just ends.
  if (handshake_error) co_return;
  co_await serve_requests(std::move(stream), shared, std::move(peer));
}

// Runs until the acceptor is closed. Each connection is started detached, so a slow one does not
// delay the next accept.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::io_context& io, Shared shared,
                                  ssl::context* tls) {
  for (;;) {
    // Each connection runs on its own strand: its reader and the chat
    // writer never run at once.
    tcp::socket socket(asio::make_strand(io));
    auto [error] = co_await acceptor.async_accept(socket, kNoThrow);
    // Closed by a stop.
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors and the like: wait instead of spinning.
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    // Taken before the call because the socket is moved in another argument of it, and C++ leaves
    // the order between arguments open.
    auto executor = socket.get_executor();
    if (tls)
      asio::co_spawn(executor, serve_tls(std::move(socket), shared, *tls), asio::detached);
    else
      asio::co_spawn(executor, serve_plain(std::move(socket), shared), asio::detached);
  }
}

std::string listen_origin(const tcp::endpoint& bound, bool secure) {
  std::string host = bound.address().to_string();
  // The colons of an IPv6 address would run into the port, so an origin puts the address in
  // brackets.
  if (bound.address().is_v6()) host = "[" + host + "]";
  return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(bound.port());
}

}  // namespace

// Opens nothing yet: no connection is accepted until listen() succeeds. A null TLS context means
// plain HTTP.
HttpService::HttpService(asio::io_context& io, ServiceContext& context, Site& site,
                         ssl::context* tls)
    : io_(io),
      context_(context),
      site_(site),
      tls_(tls),
      acceptor_(io),
      accept_strand_(asio::make_strand(io)) {}

// Each step runs only if the one before succeeded, so the message names the first failure. Nothing
// is started in that case.
Result<tcp::endpoint> HttpService::listen(const tcp::endpoint& where) {
  beast::error_code error;
  acceptor_.open(where.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(where, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return fail("cannot listen on " + where.address().to_string() + ":" +
                std::to_string(where.port()) + ": " + error.message());
  // Read back from the socket because a requested port of 0 lets the system choose one; the caller
  // and the own origins need the real port.
  auto bound = acceptor_.local_endpoint(error);
  std::vector<std::string> own_origins = {listen_origin(bound, tls_ != nullptr)};
  if (!context_.settings.public_origin.empty()) {
    // An origin is scheme and authority; the public address may carry a path.
    const std::string& site = context_.settings.public_origin;
    auto authority = site.find("://");
    // With the scheme https the separator is found at 5, so the search for the path begins at 8,
    // past its two slashes. If there is no path, or no separator, the position is npos and substr
    // keeps the whole text.
    auto path = authority == std::string::npos ? authority : site.find('/', authority + 3);
    own_origins.push_back(site.substr(0, path));
  }
  // Runs on the same strand that begin_stop posts the close to, so the acceptor is never used from
  // two threads at once.
  asio::co_spawn(accept_strand_,
                 accept_loop(acceptor_, io_,
                             Shared{context_, site_, tls_ != nullptr, slow_work_, converter_,
                                    password_work_, std::move(own_origins), in_flight_},
                             tls_),
                 asio::detached);
  return bound;
}

// Marks the stop first, so answers finished from now on close their connections, then cancels the
// conversions that could hold an answer back. The close is only posted: accepting ends when the
// strand gets to it, and this object must still exist then.
void HttpService::begin_stop() {
  in_flight_->begin_stop();
  converter_.cancel_all();
  asio::post(accept_strand_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
}

// Counts answers under way, not open connections: a hold is taken only after a request's header
// has been read, so an idle keep-alive connection does not delay the stop.
bool HttpService::wait_idle(std::chrono::steady_clock::time_point deadline) {
  return in_flight_->wait_idle(deadline);
}

}  // namespace nivo::service
