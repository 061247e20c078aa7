#include "server/page_writer.h"

#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>

namespace nivo {

namespace asio = boost::asio;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Sends as much of `bytes` as the socket takes now.  With `more`, the kernel
// holds them for what follows, so the head and the file's first bytes can
// share a packet.
std::size_t send_now(int socket, std::string_view bytes, bool more) {
  int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  auto sent = ::send(socket, bytes.data(), bytes.size(), flags);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

// sendfile takes no MSG_NOSIGNAL: writing to a page that has gone away
// would raise SIGPIPE and end the program.  The signal is held back on this
// thread for the call, and one the call raised is taken off again.  A call
// that sent part of the file before meeting the broken pipe returns the part
// it sent and still raises the signal, so after any short call the pending
// set is what tells; a call that sent everything met no broken pipe.
ssize_t sendfile_without_sigpipe(int socket, int file, off_t* offset, std::size_t count) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  auto sent = ::sendfile(socket, file, offset, count);
  int error = errno;
  bool short_call = sent < 0 || static_cast<std::size_t>(sent) < count;
  if (short_call && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    timespec no_wait{};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return sent;
}

asio::awaitable<bool> send_file(asio::ip::tcp::socket& socket, const OpenedFile& file) {
  off_t offset = 0;
  const auto size = static_cast<off_t>(file.size);
  while (offset < size) {
    auto sent = sendfile_without_sigpipe(socket.native_handle(), file.descriptor.get(), &offset,
                                         static_cast<std::size_t>(size - offset));
    if (sent > 0) continue;
    // The file shrank under us: the promised length cannot be kept.
    if (sent == 0) co_return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    auto [error] = co_await socket.async_wait(asio::socket_base::wait_write, kNoThrow);
    if (error) co_return false;
  }
  co_return true;
}

void append_connection(std::string& out, const PageRequestShape& shape) {
  if (shape.version == 10 && shape.keep_alive) out += "Connection: keep-alive\r\n";
  if (shape.version != 10 && !shape.keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
}

void append_validators(std::string& out, std::string_view etag) {
  if (!etag.empty()) {
    out += "ETag: ";
    out += etag;
    out += "\r\n";
  }
  out += "Cache-Control: no-cache\r\n";
}

}  // namespace

void compose_page_head(std::string& out, std::string_view content_type, std::string_view etag,
                       std::uint64_t size, const PageRequestShape& shape) {
  out.clear();
  out += shape.version == 10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
  out += "Content-Type: ";
  out += content_type;
  out += "\r\n";
  append_validators(out, etag);
  out += "Content-Length: ";
  std::array<char, 24> digits{};
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), size).ptr;
  out.append(digits.data(), end);
  out += "\r\n";
  append_connection(out, shape);
}

void compose_not_modified_head(std::string& out, std::string_view etag,
                               const PageRequestShape& shape) {
  out.clear();
  out += shape.version == 10 ? "HTTP/1.0 304 Not Modified\r\n" : "HTTP/1.1 304 Not Modified\r\n";
  append_validators(out, etag);
  append_connection(out, shape);
}

asio::awaitable<bool> write_not_modified(PageConnection& connection, std::string_view etag) {
  const auto& shape = connection.shape;
  auto& head = connection.head_scratch;
  compose_not_modified_head(head, etag, shape);
  auto [error, sent] =
      co_await asio::async_write(connection.stream.socket(), asio::buffer(head), kNoThrow);
  co_return !error && shape.keep_alive;
}

asio::awaitable<bool> write_page(PageConnection& connection, const FoundPage& page) {
  const auto& shape = connection.shape;
  auto& head = connection.head_scratch;
  auto& socket = connection.stream.socket();
  const auto& source = page.source;
  compose_page_head(head, page.content_type, page.etag, source.size(), shape);
  if (shape.head_only || !source.file.descriptor.valid()) {
    std::array<asio::const_buffer, 2> pieces = {
        asio::buffer(head),
        asio::buffer(shape.head_only ? std::string_view{} : source.bundle_bytes)};
    auto [error, sent] = co_await asio::async_write(socket, pieces, kNoThrow);
    co_return !error && shape.keep_alive;
  }

  boost::system::error_code failed;
  socket.native_non_blocking(true, failed);
  if (failed) co_return false;
  std::string_view rest = head;
  rest.remove_prefix(send_now(socket.native_handle(), rest, source.size() > 0));
  if (!rest.empty()) {
    auto [error, sent] = co_await asio::async_write(socket, asio::buffer(rest), kNoThrow);
    if (error) co_return false;
  }
  bool sent_whole = co_await send_file(socket, source.file);
  co_return sent_whole&& shape.keep_alive;
}

}  // namespace nivo
