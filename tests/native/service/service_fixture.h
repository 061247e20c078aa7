/*
 * Runs the service inside the test process and lets tests talk to it over real HTTP on a loopback
 * port. For each test the fixture initialises the credentials code, checks that the database
 * opened, starts an instance and creates two accounts. Tests then get clients from the fixture,
 * and each client carries its own session cookie from reply to request. A restart starts a new
 * instance on the same data directory and database URL, so tests can look at what outlives the
 * process state.
 */
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/accounts.h"
#include "service/credentials.h"
#include "service/service_instance.h"
#include "support/http_probe.h"
#include "support/temp_dir.h"
#include "test_database.h"

namespace nivo::test {

using nlohmann::json;

// An answer of the service with its body read as JSON (null when it is not).
struct ApiReply {
  int status = 0;
  json body;
  HttpReply raw;
};

// A browser-like client of one user: keeps the session cookie it is given.
class ServiceClient {
 public:
  // `source`: the loopback address to call from, e.g. "127.0.0.2".
  explicit ServiceClient(std::uint16_t port, std::string source = "")
      : port_(port), source_(std::move(source)) {}

  ApiReply call(const std::string& method, const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The held cookie is added after the caller's own headers, so a test that passes its own
    // Cookie header on a client with a session sends both.
    if (!cookie_.empty()) headers.emplace_back("Cookie", cookie_);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    HttpReply raw = http_request_from(source_, port_, method, target, headers, body);
    for (const auto& [name, value] : raw.headers) {
      // Header names are compared without regard to case, as HTTP requires.
      if (strcasecmp(name.c_str(), "set-cookie") != 0) continue;
      // Only the name and value are kept and the attributes dropped: "sid=abc; Path=/" is stored
      // as "sid=abc".
      std::string pair = value.substr(0, value.find(';'));
      // A cookie sent with an empty value is how a session is ended: "sid=; Max-Age=0" leaves
      // "sid=", which clears the held cookie. There is one slot, so the last Set-Cookie of a reply
      // wins.
      cookie_ = pair.ends_with("=") ? "" : pair;
    }
    // The `false` turns off parse exceptions, so a page or an empty body gives a discarded value,
    // not a throw; such a reply is checked through `raw`.
    return ApiReply{raw.status, json::parse(raw.body, nullptr, false), raw};
  }
  ApiReply call(const std::string& method, const std::string& target, const json& body) {
    return call(method, target, body.dump());
  }
  // Without this overload a string literal would convert equally well to std::string and to json,
  // and the call would be ambiguous.
  ApiReply call(const std::string& method, const std::string& target, const char* body) {
    return call(method, target, std::string(body));
  }

  ApiReply login(const std::string& name, const std::string& password) {
    return call("POST", "/api/login.php", json{{"name", name}, {"password", password}});
  }

  const std::string& cookie() const { return cookie_; }
  void set_cookie(std::string cookie) { cookie_ = std::move(cookie); }

 private:
  std::uint16_t port_;
  std::string source_;
  std::string cookie_;
};

inline constexpr const char* kAdminPassword = "Adminpass1";
inline constexpr const char* kDriverPassword = "Driverpass1";

// A service on a loopback port with a fresh data directory (and a fresh
// PostgreSQL database when the tests run on one), an administrator "admin"
// and a driver "ivanov".
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service::init_credentials());
    ASSERT_EQ(database_.error(), "");
    start();
    auto& db = instance_->database();
    ASSERT_TRUE(service::create_user(db, "admin", kAdminPassword, true).ok());
    ASSERT_TRUE(service::create_user(db, "ivanov", kDriverPassword, false).ok());
  }

  void start() {
    service::ServeOptions options;
    options.data_dir = dir_.path() / "data";
    options.database = database_.url();
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the clients read
    // the real one from the instance.
    options.listen = "127.0.0.1:0";
    options.site_dir = site_dir_;
    auto started = service::ServiceInstance::start(options, 2);
    ASSERT_TRUE(started.ok()) << started.error();
    instance_ = std::move(started.value());
  }

  void restart() {
    // The old instance must be gone before the next one opens the same data directory. Clients
    // made earlier keep the old port number, so make new ones after a restart.
    instance_.reset();
    start();
  }

  ServiceClient client() { return ServiceClient(instance_->port()); }
  ServiceClient client_from(const std::string& source) {
    return ServiceClient(instance_->port(), source);
  }
  ServiceClient signed_in(const std::string& name, const std::string& password) {
    ServiceClient c = client();
    auto reply = c.login(name, password);
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(reply.status, 200) << reply.raw.body;
    return c;
  }
  ServiceClient admin() { return signed_in("admin", kAdminPassword); }
  ServiceClient driver() { return signed_in("ivanov", kDriverPassword); }

  // Members are destroyed in reverse order, so the instance goes first, while its database and
  // directory still exist. Keep `instance_` last.
  TempDir dir_;
  TestDatabase database_;
  // Read only by start(), so a value set inside a test body takes effect at the next restart().
  std::optional<std::filesystem::path> site_dir_;
  std::unique_ptr<service::ServiceInstance> instance_;
};

}  // namespace nivo::test
