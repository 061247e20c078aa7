#include "support/http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace nivo::test {
namespace {

// The form of equal with both ends also compares lengths, so "Content" does not match
// "Content-Length".
bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// `source` empty: the system picks the local address.
int connect_loopback(std::uint16_t port, const std::string& source = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!source.empty()) {
    sockaddr_in from{};
    // The port stays 0, so the system picks a free one for the given source address.
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The body of a chunked answer without its framing; what arrived of it
// when the framing breaks off.
std::string dechunk(const std::string& framed) {
  // Traced on "4\r\nWiki\r\n0\r\n\r\n": the size line ends at 1, the data starts at 3, four bytes
  // are taken, and `at` becomes 3 + 4 + 2 = 9, where the size 0 ends the loop.
  std::string body;
  std::size_t at = 0;
  while (at < framed.size()) {
    auto line_end = framed.find("\r\n", at);
    if (line_end == std::string::npos) break;
    // Parsing stops at the first character that is no hex digit, so a chunk extension after ";" is
    // ignored. A line without any digit gives 0 and ends the body.
    std::size_t size = std::strtoul(framed.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0) break;
    at = line_end + 2;
    // With 10 bytes announced and 3 present, 3 are taken; `at` then lies past the end and the loop
    // stops.
    body.append(framed, at, std::min(size, framed.size() - at));
    at += size + 2;
  }
  return body;
}

}  // namespace

HttpReply parse_reply(const std::string& text, bool head_request) {
  HttpReply reply;
  auto end_of_head = text.find("\r\n\r\n");
  if (end_of_head == std::string::npos) return reply;
  std::istringstream head(text.substr(0, end_of_head));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 " fills nine characters, so the code stands at 9 to 11 and the shortest usable line
  // has twelve.
  if (line.size() < 12) return reply;
  reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return. The last header has none,
    // because the text was cut just before the blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    // For a value of blanks only, the search gives npos and the erase empties the value.
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  // An answer to HEAD may announce a length or chunks but carries no body, so the body stays
  // empty.
  if (!head_request) reply.body = text.substr(end_of_head + 4);
  if (same_name(reply.header("Transfer-Encoding"), "chunked")) reply.body = dechunk(reply.body);
  return reply;
}

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

// Tells a header that is absent from one that is present but empty; header() gives "" for both.
bool HttpReply::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return same_name(entry.first, name); });
}

static std::string exchange_from(const std::string& source, std::uint16_t port,
                                 const std::string& bytes, int timeout_ms) {
  int fd = connect_loopback(port, source);
  // The empty text has no head, so parse_reply turns a failed connection into status 0.
  if (fd < 0) return "";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only a part, hence the loop. MSG_NOSIGNAL makes a closed peer an error
    // here instead of a SIGPIPE that would kill the test program.
    auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A failed send does not end the exchange: a server may answer and close before it has read
    // everything, and that answer is still wanted.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  char chunk[65536];
  pollfd wait{fd, POLLIN, 0};
  // The time starts anew with each wait, so it limits the silence between two pieces, not the
  // whole exchange.
  while (::poll(&wait, 1, timeout_ms) > 0) {
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, int timeout_ms) {
  return exchange_from("", port, bytes, timeout_ms);
}

bool closed_by_peer(std::uint16_t port, const std::string& bytes, int timeout_ms) {
  int fd = connect_loopback(port);
  // No connection counts as not closed, the same result as running out of time.
  if (fd < 0) return false;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char chunk[4096];
  pollfd wait{fd, POLLIN, 0};
  bool closed = false;
  while (!closed && ::poll(&wait, 1, timeout_ms) > 0) {
    // An end of stream and an error such as a reset both count as closed; data that arrives first
    // is dropped and the wait goes on.
    closed = ::recv(fd, chunk, sizeof chunk, 0) <= 0;
  }
  ::close(fd);
  return closed;
}

std::string exchange_while_sending(std::uint16_t port, const std::string& head,
                                   std::size_t body_bytes, int timeout_ms) {
  int fd = connect_loopback(port);
  if (fd < 0) return "";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // Sending needs its own thread: a blocking send stalls once the peer stops reading, and this
  // thread could then not collect an answer given early.
  std::thread sender([fd, body_bytes] {
    std::string piece(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < body_bytes;) {
      auto n = ::send(fd, piece.data(), std::min(piece.size(), body_bytes - sent), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::string received;
  char chunk[65536];
  pollfd wait{fd, POLLIN, 0};
  while (::poll(&wait, 1, timeout_ms) > 0) {
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown above makes a send that is still blocked fail, so the join can return. The
  // descriptor is closed only afterwards, since its number could otherwise be reused while the
  // sender still writes to it.
  sender.join();
  ::close(fd);
  return received;
}

UploadOutcome upload_then_read(std::uint16_t port, const std::string& head, std::size_t body_bytes,
                               std::chrono::milliseconds spread, int timeout_ms) {
  UploadOutcome outcome;
  int fd = connect_loopback(port);
  if (fd < 0) {
    // Any failure to connect is reported under this one code.
    outcome.send_error = ECONNREFUSED;
    return outcome;
  }
  // A peer that neither reads nor closes must not hang the test.
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  constexpr std::size_t kPiece = 1 << 20;
  // Rounded up, so 2.5 MiB make 3 pieces; at least 1, so that the division below is defined for an
  // empty body.
  const std::size_t pieces = std::max<std::size_t>(1, (body_bytes + kPiece - 1) / kPiece);
  const auto pause = spread / pieces;
  std::string piece(kPiece, 'x');
  std::string wire = head;
  std::size_t left = body_bytes;
  // The first pass runs even without a body, since it is the one that sends the head, in one
  // buffer with the first piece.
  for (bool first = true; !outcome.send_error && (first || left > 0); first = false) {
    std::size_t take = std::min(left, kPiece);
    wire.append(piece, 0, take);
    for (std::size_t at = 0; at < wire.size();) {
      auto n = ::send(fd, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        // A send that returns 0 sets no errno, so EPIPE is recorded to keep the error from reading
        // as success.
        outcome.send_error = n < 0 ? errno : EPIPE;
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    if (outcome.send_error) break;
    // Counted by whole pieces: one that fails halfway adds nothing, though part of it may have
    // gone out.
    outcome.sent += take;
    left -= take;
    wire.clear();
    if (left > 0) std::this_thread::sleep_for(pause);
  }
  char chunk[65536];
  pollfd wait{fd, POLLIN, 0};
  // Also reached after a failed send, to see whether an answer came before the connection broke.
  while (::poll(&wait, 1, timeout_ms) > 0) {
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) outcome.reset = errno == ECONNRESET;
    if (n <= 0) break;
    outcome.received.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return outcome;
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) {
  return http_request_from("", port, method, target, headers, body);
}

HttpReply http_request_from(const std::string& source, std::uint16_t port,
                            const std::string& method, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            const std::string& body) {
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers)
    request += name + ": " + value + "\r\n";
  // The reader does not look at lengths; it relies on the server closing the connection. Without
  // "Connection: close" a server that keeps connections open would hold each request until the
  // timeout.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  return parse_reply(exchange_from(source, port, request, 60000), method == "HEAD");
}

}  // namespace nivo::test
