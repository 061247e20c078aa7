#include "fake_remote.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/http_header.h"

namespace nivo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPieceBytes = 64 * 1024;

std::string lower(std::string text) {
  for (auto& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::string> RecordedRequest::values(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) found.push_back(value);
  }
  return found;
}

std::string RecordedRequest::header(const std::string& name) const {
  auto found = values(name);
  return found.empty() ? std::string() : found.front();
}

bool RecordedRequest::has_header(const std::string& name) const {
  return !values(name).empty();
}

char generated_body_byte(std::size_t offset) {
  return static_cast<char>('a' + (offset * 7 + offset / 251) % 26);
}

struct FakeRemote::State {
  FakeRemoteOptions options;
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::optional<ssl::context> tls;
  TestCertificates certificates;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, ScriptedAnswer> by_path;
  ScriptedAnswer otherwise = [] {
    ScriptedAnswer answer;
    answer.headers = {{"Content-Type", "text/plain"}};
    answer.body = "ok";
    return answer;
  }();
  SocketScript socket_script;
  std::vector<RecordedRequest> requests;
  std::size_t request_count = 0;
  std::vector<SocketRecord> sockets;
  std::size_t connections = 0;

  void record(RecordedRequest request) {
    std::lock_guard lock(mutex);
    ++request_count;
    if (options.record_limit != 0 && requests.size() >= options.record_limit) {
      requests.erase(requests.begin());
    }
    requests.push_back(std::move(request));
  }

  std::optional<ScriptedAnswer> from_folder(const std::string& path) const {
    if (options.folder.empty() || path.find("..") != std::string::npos) return std::nullopt;
    std::filesystem::path file = std::filesystem::path(options.folder) / path.substr(1);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream input(file, std::ios::binary);
    ScriptedAnswer answer;
    answer.body.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    return answer;
  }

  ScriptedAnswer answer_for(const std::string& target) const {
    auto path = target.substr(0, target.find('?'));
    {
      std::lock_guard lock(mutex);
      auto found = by_path.find(path);
      if (found != by_path.end()) return found->second;
    }
    if (auto file = from_folder(path)) return *file;
    std::lock_guard lock(mutex);
    return otherwise;
  }

  template <class Stream>
  asio::awaitable<bool> write_answer(Stream& stream, const ScriptedAnswer& answer,
                                     const http::request<http::string_body>& request) {
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, answer.delay);
      co_await timer.async_wait(kNoThrow);
    }
    if (answer.close_without_answer) co_return false;
    std::size_t total =
        answer.generated_body_bytes > 0 ? answer.generated_body_bytes : answer.body.size();
    bool has_body = request.method() != http::verb::head && answer.status >= 200 &&
                    answer.status != 204 && answer.status != 304;
    bool keep_alive = request.keep_alive() && !answer.close_after_body_bytes;
    // Written by hand so that repeated names stay where the script put them.
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(answer.status))) +
                       "\r\n";
    for (const auto& [name, value] : answer.headers)
      head += name + ": " + value + "\r\n";
    if (answer.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (answer.status >= 200 && answer.status != 204 && answer.status != 304) {
      head += "Content-Length: " + std::to_string(total) + "\r\n";
    }
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    auto [head_error, written] = co_await asio::async_write(stream, asio::buffer(head), kNoThrow);
    if (head_error) co_return false;
    if (!has_body) co_return keep_alive;

    std::size_t limit = std::min(total, answer.close_after_body_bytes.value_or(total));
    std::string piece;
    for (std::size_t sent = 0; sent < limit;) {
      std::size_t size = std::min(kPieceBytes, limit - sent);
      if (answer.generated_body_bytes > 0) {
        piece.resize(size);
        for (std::size_t i = 0; i < size; ++i)
          piece[i] = generated_body_byte(sent + i);
      } else {
        piece = answer.body.substr(sent, size);
      }
      beast::error_code error;
      if (answer.chunked) {
        std::tie(error, std::ignore) =
            co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)), kNoThrow);
      } else {
        std::tie(error, std::ignore) =
            co_await asio::async_write(stream, asio::buffer(piece), kNoThrow);
      }
      if (error) co_return false;
      sent += size;
    }
    if (answer.close_after_body_bytes && *answer.close_after_body_bytes < total) co_return false;
    if (answer.chunked) {
      auto [error, ignored] = co_await asio::async_write(stream, http::make_chunk_last(), kNoThrow);
      if (error) co_return false;
    }
    co_return keep_alive;
  }

  template <class Stream>
  asio::awaitable<void> serve_socket(websocket::stream<Stream>& socket,
                                     const http::request<http::string_body>& request,
                                     RecordedRequest handshake) {
    SocketScript script;
    std::size_t index;
    {
      std::lock_guard lock(mutex);
      script = socket_script;
      index = sockets.size();
      sockets.push_back({std::move(handshake), {}, {}, {}, false, 0, false});
    }
    auto update = [&](auto change) {
      std::lock_guard lock(mutex);
      change(sockets[index]);
      changed.notify_all();
    };
    if (script.refuse_status) {
      http::response<http::string_body> refusal{static_cast<http::status>(*script.refuse_status),
                                                request.version()};
      refusal.body() = "refused";
      refusal.prepare_payload();
      refusal.keep_alive(false);
      co_await http::async_write(socket.next_layer(), refusal, kNoThrow);
      update([](SocketRecord& record) { record.ended = true; });
      co_return;
    }
    socket.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
      update([&](SocketRecord& record) {
        if (kind == websocket::frame_type::ping) record.pings.emplace_back(payload);
        if (kind == websocket::frame_type::pong) record.pongs.emplace_back(payload);
      });
    });
    auto [accept_error] = co_await socket.async_accept(request, kNoThrow);
    if (!accept_error) {
      for (const auto& [text, payload] : script.send_on_open) {
        socket.text(text);
        co_await socket.async_write(asio::buffer(payload), kNoThrow);
      }
      if (script.ping_on_open) {
        co_await socket.async_ping(websocket::ping_data(*script.ping_on_open), kNoThrow);
      }
      if (script.close_on_open) {
        websocket::close_reason reason(script.close_on_open->first);
        reason.reason = script.close_on_open->second;
        co_await socket.async_close(reason, kNoThrow);
      }
      beast::flat_buffer buffer;
      for (;;) {
        auto [error, read] = co_await socket.async_read(buffer, kNoThrow);
        if (error) {
          if (error == websocket::error::closed) {
            update([&](SocketRecord& record) {
              record.close_received = true;
              record.close_code = socket.reason().code;
            });
          }
          break;
        }
        std::string payload = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        bool text = socket.got_text();
        update([&](SocketRecord& record) { record.messages.emplace_back(text, payload); });
        if (script.echo) {
          socket.text(text);
          auto [write_error, written] =
              co_await socket.async_write(asio::buffer(payload), kNoThrow);
          if (write_error) break;
        }
      }
    }
    update([](SocketRecord& record) { record.ended = true; });
  }

  template <class Stream>
  asio::awaitable<void> serve_http(Stream& stream, beast::flat_buffer& buffer,
                                   const std::string& server_name) {
    for (;;) {
      OrderedHeaderParser<http::request_parser<http::string_body>> parser;
      parser.body_limit(boost::none);
      auto [error, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (error) co_return;
      auto request = parser.release();
      RecordedRequest record{std::string(request.method_string()),
                             std::string(request.target()),
                             {},
                             {},
                             request.body().size(),
                             server_name};
      for (const auto& line : parser.header_lines()) {
        record.headers.emplace_back(line.name, line.value);
      }
      if (websocket::is_upgrade(request)) {
        websocket::stream<Stream&> socket(stream);
        co_await serve_socket(socket, request, std::move(record));
        co_return;
      }
      if (options.keep_bodies) record.body = request.body();
      auto answer = answer_for(record.target);
      record_and_notify(std::move(record));
      bool keep = co_await write_answer(stream, answer, request);
      if (!keep) co_return;
    }
  }

  void record_and_notify(RecordedRequest request) {
    if (options.on_request) options.on_request(request);
    record(std::move(request));
    changed.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    if (!tls) {
      co_await serve_http(stream, buffer, "");
    } else {
      ssl::stream<beast::tcp_stream&> secure(stream, *tls);
      auto [error] = co_await secure.async_handshake(ssl::stream_base::server, kNoThrow);
      if (error) co_return;
      const char* name = SSL_get_servername(secure.native_handle(), TLSEXT_NAMETYPE_host_name);
      co_await serve_http(secure, buffer, name ? name : "");
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
      if (error == asio::error::operation_aborted) co_return;
      if (error) continue;
      socket.set_option(tcp::no_delay(true), error);
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeRemote::FakeRemote(FakeRemoteOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.tls) {
    state_->certificates = make_test_certificates(state_->options.certificate_names);
    state_->tls.emplace(ssl::context::tls_server);
    const auto& certificates = state_->certificates;
    state_->tls->use_certificate_chain(asio::buffer(certificates.server_certificate_pem));
    state_->tls->use_private_key(asio::buffer(certificates.server_key_pem), ssl::context::pem);
  }
  tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), state_->options.port);
  state_->acceptor.open(loopback.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(loopback);
  state_->acceptor.listen();
  asio::co_spawn(state_->context, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_] { state->context.run(); });
}

FakeRemote::~FakeRemote() {
  state_->context.stop();
  state_->thread.join();
}

std::uint16_t FakeRemote::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string FakeRemote::base_url() const {
  return (state_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port());
}

const std::string& FakeRemote::ca_pem() const {
  return state_->certificates.ca_pem;
}

void FakeRemote::answer(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->by_path[path] = std::move(answer);
}

void FakeRemote::answer_otherwise(ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->otherwise = std::move(answer);
}

void FakeRemote::script_socket(SocketScript script) {
  std::lock_guard lock(state_->mutex);
  state_->socket_script = std::move(script);
}

std::vector<RecordedRequest> FakeRemote::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeRemote::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->request_count;
}

std::vector<SocketRecord> FakeRemote::sockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets;
}

std::size_t FakeRemote::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool FakeRemote::wait_for_sockets(const std::function<bool(const std::vector<SocketRecord>&)>& done,
                                  std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return done(state_->sockets); });
}

}  // namespace nivo::test
