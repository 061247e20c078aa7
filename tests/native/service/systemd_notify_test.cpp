// The service tells a service manager when it is ready, that it is alive and
// that it is stopping, through the datagram socket the manager names.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "service_process.h"

namespace nivo::test {
namespace {

// A datagram socket bound where NOTIFY_SOCKET will point ("@name": abstract).
class ManagerSocket {
 public:
  // Binds at once, so that a service started afterwards finds the socket in place. The outcome is
  // kept for bound() because a constructor cannot return it.
  explicit ManagerSocket(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // An abstract name begins with a zero byte in place of the '@', so "@ab" is bound as the three
    // bytes \0, a, b.
    if (name.front() == '@') address.sun_path[0] = '\0';
    // The length is exact because every byte counts in an abstract name; passing the whole
    // structure would make the trailing zeros part of it, and senders would not find the socket.
    auto length = offsetof(sockaddr_un, sun_path) + name.size();
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)) == 0;
  }
  ~ManagerSocket() { close(fd_); }
  bool bound() const { return bound_; }

  // The next message, or "" after `limit`.
  std::string next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout and a poll error both come back as "", which callers take as the end of waiting.
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return "";
    char text[4096];
    // One recv takes one datagram, so messages are never joined or split across calls.
    auto size = recv(fd_, text, sizeof text, 0);
    return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : "";
  }

  // Reads until `wanted` comes, counting the watchdog pings passed on the way.
  bool wait_for(const std::string& wanted, int& pings) {
    // The time limit applies to each message, not to the whole wait. Messages passed on the way
    // are used up and cannot be read again.
    for (std::string message = next(); !message.empty(); message = next()) {
      if (message == wanted) return true;
      if (message == "WATCHDOG=1") ++pings;
    }
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

// Set for the service started inside its scope only.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values)
      : values_(std::move(values)) {
    for (auto& [name, value] : values_)
      setenv(name.c_str(), value.c_str(), 1);
  }
  // The variables are removed, not set back to an earlier value.
  ~ScopedEnvironment() {
    for (auto& [name, value] : values_)
      unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

class SystemdNotify : public ::testing::TestWithParam<bool> {};

TEST_P(SystemdNotify, ReadyOnceListeningWatchdogPingsAndStopping) {
  TempDir dir;
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  bool abstract = GetParam();
  // Abstract names do not live in the test's folder, so the process id keeps parallel runs apart.
  std::string name =
      abstract ? "@nivo-notify-test-" + std::to_string(getpid()) : (dir.path() / "notify").string();
  // Bound before the service starts, or its first message would have nowhere to go.
  ManagerSocket manager(name);
  ASSERT_TRUE(manager.bound()) << name;
  std::unique_ptr<ServiceProcess> service;
  {
    // Pings every 50 ms.
    ScopedEnvironment environment({{"NOTIFY_SOCKET", name}, {"WATCHDOG_USEC", "100000"}});
    service = std::make_unique<ServiceProcess>(with_database(
        {"serve", "--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0"}, database));
  }
  int pings = 0;
  ASSERT_TRUE(manager.wait_for("READY=1", pings));
  std::string origin = service->first_line();
  // The last colon is the one before the port, since the scheme has one too: an origin ending in
  // ":40123" gives 40123.
  auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  EXPECT_EQ(http_request(port, "GET", "/").status, 200) << "ready before listening";

  // Pings counted while waiting for readiness are dropped, so the five below all come after it. At
  // 50 ms apart they need about a quarter of a second; ten seconds is the limit for a slow
  // machine.
  pings = 0;
  auto since = std::chrono::steady_clock::now();
  while (pings < 5 && std::chrono::steady_clock::now() - since < std::chrono::seconds(10))
    if (manager.next() == "WATCHDOG=1") ++pings;
  EXPECT_EQ(pings, 5) << "the watchdog pings stopped";

  service->signal(SIGTERM);
  // Pings may still arrive between the signal and this message, and wait_for passes over them.
  EXPECT_TRUE(manager.wait_for("STOPPING=1", pings));
  EXPECT_EQ(service->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstractSocket, SystemdNotify, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Abstract" : "Path"; });

// WATCHDOG_PID names process 1, which is not the service, so readiness and stopping are still told
// but no ping is sent.
TEST(SystemdNotifyWatchdog, APingMeantForAnotherProcessIsNotSent) {
  TempDir dir;
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  std::string name = (dir.path() / "notify").string();
  ManagerSocket manager(name);
  ASSERT_TRUE(manager.bound());
  std::unique_ptr<ServiceProcess> service;
  {
    ScopedEnvironment environment(
        {{"NOTIFY_SOCKET", name}, {"WATCHDOG_USEC", "100000"}, {"WATCHDOG_PID", "1"}});
    service = std::make_unique<ServiceProcess>(with_database(
        {"serve", "--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0"}, database));
  }
  EXPECT_EQ(manager.next(), "READY=1");
  // Half a second would hold about ten pings at the 50 ms pace of the test above.
  EXPECT_EQ(manager.next(std::chrono::milliseconds(500)), "");
  service->signal(SIGTERM);
  // Read with next() and not wait_for, so a ping ahead of it would fail the test.
  EXPECT_EQ(manager.next(), "STOPPING=1");
  EXPECT_EQ(service->wait_exit(), 0);
}

}  // namespace
}  // namespace nivo::test
