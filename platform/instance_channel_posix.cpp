/*
 * Carries a one-line request from a second start to the process listening in the data directory,
 * and the confirmation back, over a Unix stream socket. The listening side calls
 * listen_for_second_starts, then accept_second_start for waiting peers; reading the line, decoding
 * it and writing kPresentedReply are left to the caller. The asking side connects, sends and waits
 * for the reply within ask_owner_to_present. Both sides build the socket's address with
 * SocketAddress.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/instance_channel.h"
#include "platform/os_error.h"

namespace nivo {
namespace {

constexpr const char* kSocketName = "instance.socket";
constexpr std::string_view kCommand = "present";
constexpr std::size_t kMaxTokenLength = 256;

bool is_plain_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  for (char c : token) {
    // Excludes the space too, so a token cannot be split or end the line early. Bytes from 0x80 on
    // fail one of the two tests whether char is signed or not.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The socket's address names the data directory through an open descriptor,
// so a data directory deeper than a socket address can hold still works.
class SocketAddress {
 public:
  explicit SocketAddress(const std::filesystem::path& data_dir)
      : dir_(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    address_.sun_family = AF_UNIX;
    // With descriptor 7 this gives "/proc/self/fd/7/instance.socket", 31 characters however deep
    // the directory lies, so the unchecked copy below fits sun_path. The path resolves only while
    // dir_ is open: keep this object alive until bind, chmod or connect is done, and check valid()
    // first.
    std::string path = "/proc/self/fd/" + std::to_string(dir_.get()) + "/" + kSocketName;
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    path_ = path;
  }

  bool valid() const { return dir_.valid(); }
  int open_errno() const { return open_errno_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }
  const std::string& path() const { return path_; }

 private:
  FileDescriptor dir_;
  // Must stay declared right after dir_: members are initialized in this order, and errno has to
  // be read before later work can overwrite it.
  int open_errno_ = dir_.valid() ? 0 : errno;
  sockaddr_un address_{};
  std::string path_;
};

FileDescriptor new_socket() {
  return FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool same_user(int connection) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  // The kernel supplies these credentials, so the peer cannot claim another user id in what it
  // sends.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would end the
    // process by default.
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads until the reply is complete, the peer closes or the time is up.
std::string read_reply(int fd, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  std::string reply;
  char buffer[64];
  // Stops at the reply's length, 10 bytes, so the owner need not close the connection first. The
  // remaining time is worked out again on each pass, so partial reads and interruptions do not
  // extend the wait.
  while (reply.size() < kPresentedReply.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

}  // namespace

std::string encode_present_request(const PresentRequest& request) {
  std::string line(kCommand);
  if (is_plain_token(request.activation_token)) line += " " + request.activation_token;
  return line + "\n";
}

std::optional<PresentRequest> decode_present_request(std::string_view line) {
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  if (line == kCommand) return PresentRequest{};
  // "present abc" yields the token "abc". "present " is refused because its 8 characters leave no
  // token, and "presently" because a letter stands where the space belongs.
  if (!line.starts_with(kCommand) || line.size() <= kCommand.size() + 1 ||
      line[kCommand.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view token = line.substr(kCommand.size() + 1);
  if (!is_plain_token(token)) return std::nullopt;
  return PresentRequest{std::string(token)};
}

Result<FileDescriptor> listen_for_second_starts(const std::filesystem::path& data_dir) {
  SocketAddress address(data_dir);
  if (!address.valid()) return fail(os_error_text(address.open_errno()));
  FileDescriptor listener = new_socket();
  if (!listener.valid()) return fail(os_error_text(errno));
  ::unlink(address.path().c_str());
  // bind creates the socket file and fails if the name exists, which is why the old one is
  // unlinked first.
  if (::bind(listener.get(), address.get(), address.size()) != 0) return fail(os_error_text(errno));
  ::chmod(address.path().c_str(), 0600);
  if (::listen(listener.get(), 8) != 0) return fail(os_error_text(errno));
  // Adds O_NONBLOCK to the flags already set. accept_second_start relies on it: its loop ends when
  // accept4 reports that nobody waits.
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(os_error_text(errno));
  }
  return listener;
}

std::optional<FileDescriptor> accept_second_start(int listener) {
  for (;;) {
    FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid()) {
      // An interrupted call or a peer that gave up while queued says nothing about the next
      // connection, so try again.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;
    }
    // Only the same user may move this user's window about.
    if (same_user(connection.get())) return connection;
  }
}

Status ask_owner_to_present(const std::filesystem::path& data_dir, const PresentRequest& request,
                            std::chrono::milliseconds reply_within) {
  SocketAddress address(data_dir);
  if (!address.valid()) return fail(os_error_text(address.open_errno()));
  FileDescriptor connection = new_socket();
  if (!connection.valid()) return fail(os_error_text(errno));
  if (::connect(connection.get(), address.get(), address.size()) != 0) {
    return fail(os_error_text(errno));
  }
  if (!write_all(connection.get(), encode_present_request(request))) {
    return fail(os_error_text(errno));
  }
  // The time limit starts here, after the connect and send. A partial, longer or different reply
  // counts as no confirmation.
  if (read_reply(connection.get(), reply_within) != kPresentedReply) {
    return fail("the running instance did not confirm in time");
  }
  return Done{};
}

}  // namespace nivo
