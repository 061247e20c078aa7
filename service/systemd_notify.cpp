/*
 * Reports this process's state to the service manager by datagram and keeps its watchdog informed
 * from a timer. Each send reads NOTIFY_SOCKET again and opens and closes its own socket, so
 * nothing is kept between calls. WatchdogPings pings once at start() and then after each wait,
 * with its handler arming the next one.
 */
#include "service/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nivo::service {
namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// A path, or an abstract name written with a leading '@'.
std::optional<std::pair<sockaddr_un, socklen_t>> notify_address(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An unset variable arrives here as an empty name and is refused with a lone "/" or "@". The
  // upper bound leaves one byte of sun_path for a path's terminator, which the zeroed struct
  // already holds.
  if (name.size() < 2 || (name.front() != '/' && name.front() != '@') ||
      name.size() >= sizeof(address.sun_path))
    return std::nullopt;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name.front() == '@') address.sun_path[0] = '\0';
  // An abstract name is exactly its bytes; a path ends at its terminator.
  auto length = offsetof(sockaddr_un, sun_path) + name.size() + (name.front() == '/' ? 1 : 0);
  // "/run/x" counts 6 bytes plus the terminator, "@ab" just 3, its '@' now a zero byte.
  return std::pair{address, static_cast<socklen_t>(length)};
}

}  // namespace

bool notify_service_manager(std::string_view state) {
  auto address = notify_address(environment("NOTIFY_SOCKET"));
  if (!address) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address->first), address->second);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> watchdog_ping_interval() {
  auto text = environment("WATCHDOG_USEC");
  std::uint64_t usec = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), usec);
  // The end check refuses a number with text after it, such as "30s".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || usec == 0)
    return std::nullopt;
  // Set for another process: a child of the one the manager started.
  auto owner = environment("WATCHDOG_PID");
  if (!owner.empty() && owner != std::to_string(getpid())) return std::nullopt;
  // 30000000 gives a ping every 15 seconds, so one late ping still falls within the manager's
  // limit.
  return std::chrono::microseconds(usec / 2);
}

void WatchdogPings::start() {
  notify_service_manager("WATCHDOG=1");
  schedule();
}

void WatchdogPings::schedule() {
  timer_.expires_after(interval_);
  timer_.async_wait([this](const boost::system::error_code& error) {
    // A cancelled wait, also one ended by the timer's destruction, comes with an error; returning
    // here ends the chain before a member is touched.
    if (error) return;
    notify_service_manager("WATCHDOG=1");
    schedule();
  });
}

}  // namespace nivo::service
