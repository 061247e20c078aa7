#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nivo::test {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first value of a header (case-insensitive name), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// An answer as received, head and body; status 0 when it has no whole head.
HttpReply parse_reply(const std::string& text, bool head_request = false);

// One request on a fresh loopback connection; status 0 when it failed.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "");

// The same from the loopback address `source` (e.g. "127.0.0.2"); empty:
// the system's choice.
HttpReply http_request_from(const std::string& source, std::uint16_t port,
                            const std::string& method, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers = {},
                            const std::string& body = "");

// Sends raw bytes and returns everything received until the peer closes or
// `timeout_ms` passes.
std::string raw_exchange(std::uint16_t port, const std::string& bytes, int timeout_ms = 2000);

// Sends `bytes` and tells whether the peer closed the connection within
// `timeout_ms` (whatever it sent before).
bool closed_by_peer(std::uint16_t port, const std::string& bytes, int timeout_ms);

// Sends `head`, then keeps sending `body_bytes` of body from another thread
// while reading what comes back, until the peer closes or `timeout_ms` passes.
std::string exchange_while_sending(std::uint16_t port, const std::string& head,
                                   std::size_t body_bytes, int timeout_ms = 5000);

// What a client that reads nothing before its whole body is out sees, as a
// browser uploading a file does.
struct UploadOutcome {
  std::size_t sent = 0;  // body bytes the connection took
  int send_error = 0;    // errno of the send that failed; 0 when all went
  std::string received;  // everything read once the body was out
  bool reset = false;    // reading ended in a reset, not in a close
};

// Sends `head`, then `body_bytes` of body spread evenly over `spread`, and
// only then reads until the peer closes or `timeout_ms` passes.
UploadOutcome upload_then_read(std::uint16_t port, const std::string& head, std::size_t body_bytes,
                               std::chrono::milliseconds spread, int timeout_ms = 10000);

}  // namespace nivo::test
