#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http_header.h"
#include "common/result.h"

namespace nivo {

struct ClientRequest {
  // Any method token, also ones outside the standard set ("PROPFIND").
  std::string method = "GET";
  // Absolute "http://" or "https://" URL; its path and query go out as written.
  std::string url;
  // Sent in this order.  The client adds Host and Content-Length itself and
  // "Accept: */*" only when this list has no Accept header.
  HttpHeaderList headers;
  // Sent as it is, with a Content-Length.
  std::string body;
  // When set, the body is taken from here piece by piece as it goes out, in
  // place of `body`, with `streamed_body_length` as its Content-Length; an
  // empty piece ends it.  Large uploads pass through without being held
  // whole.  Such a request is sent once: never repeated on a new connection
  // and never sent on to a redirect's target.
  std::function<boost::asio::awaitable<Result<std::string>>()> streamed_body;
  std::uint64_t streamed_body_length = 0;
  // When set, every step of the exchange (connecting, sending, the head and
  // each body piece) fails with a time-out once this moment has passed.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class PooledConnection;

// The answer to one request: the head at once, the body piece by piece.  The
// connection goes back to the client's pool once the body has been read to
// its end; dropping the answer earlier closes the connection.
class ClientResponse {
 public:
  ClientResponse(unsigned status, std::string reason, HttpHeaderList headers,
                 std::optional<std::uint64_t> body_length,
                 std::unique_ptr<PooledConnection> connection);
  ClientResponse(ClientResponse&&) noexcept;
  ClientResponse& operator=(ClientResponse&&) noexcept;
  ~ClientResponse();

  // The status code as the remote sent it (3xx included when redirects are
  // not followed).
  unsigned status() const { return status_; }

  // The reason phrase of the status line, as sent.
  const std::string& reason() const { return reason_; }

  // The response headers in the order received, every repeated value kept.
  const HttpHeaderList& headers() const { return headers_; }

  // The body's length when the remote announced it with Content-Length.
  std::optional<std::uint64_t> body_length() const { return body_length_; }

  // Whether the next piece (or the end of the body) can be taken without
  // waiting on the network.
  bool body_piece_ready() const;

  // Whether the whole body has been taken.
  bool body_ended() const;

  // The next piece of the body as it arrives (no decompression).  An empty
  // piece means the body has ended; a failure means the connection broke or
  // the deadline passed before the end.
  boost::asio::awaitable<Result<std::string>> read_body_piece();

  // The rest of the body in one text; fails past `max_bytes`.
  boost::asio::awaitable<Result<std::string>> read_whole_body(std::size_t max_bytes);

 private:
  unsigned status_ = 0;
  std::string reason_;
  HttpHeaderList headers_;
  std::optional<std::uint64_t> body_length_;
  std::unique_ptr<PooledConnection> connection_;
};

// How a client is built.  Tests shorten the connect time-out and hand in a
// test CA instead of the compiled-in roots.
struct HttpClientSettings {
  // Requests to this host (compared in lower case) connect to `fixed_address`
  // when that is set, port 443 unless the URL names one; TLS server name,
  // certificate check and Host header still carry the host name.
  std::string host;
  std::optional<boost::asio::ip::address> fixed_address;
  // Follow at most 5 redirects; otherwise a 3xx answer is returned as it is.
  bool follow_redirects = false;
  std::chrono::milliseconds connect_timeout{20'000};
  // PEM trust anchors; empty means the compiled-in public web roots.
  std::string root_certificates_pem;
};

class ClientPool;

// The HTTP/1.1 client shared by every task that talks to the remote service:
// plain TCP or TLS 1.2/1.3, keep-alive connections reused per host, no proxies,
// no cookies, TCP_NODELAY.  Safe to use from many tasks at once, on any number
// of io_contexts; a pooled connection is reused only on the io_context that
// opened it.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();

  // Sends the request and returns once the response head has arrived.  A
  // failure says what happened ("connection refused", "connect time-out",
  // "TLS handshake failed: ...", "connection closed before the answer", ...).
  boost::asio::awaitable<Result<ClientResponse>> send(ClientRequest request);

  const HttpClientSettings& settings() const;

 private:
  std::shared_ptr<ClientPool> pool_;
};

std::shared_ptr<HttpClient> build_http_client(
    const std::string& host, const std::optional<boost::asio::ip::address>& fixed_address,
    bool follow_redirects);

std::shared_ptr<HttpClient> build_http_client(HttpClientSettings settings);

// Closes the idle connections that every client keeps on `context`; run it on
// the thread that runs `context` or once none does.  Destroying the context
// closes them too, before its socket services go away.
void close_idle_connections(boost::asio::io_context& context);

}  // namespace nivo
