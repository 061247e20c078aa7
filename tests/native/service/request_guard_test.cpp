// Requests from other sites and hostile bodies: refused before they reach an
// endpoint, and the service keeps answering.
#include <cstring>

#include "service/json_input.h"
#include "service/request_guard.h"
#include "service_fixture.h"

namespace nivo::test {
namespace {

std::string nested_array(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A raw call with the session of `user` and exactly the headers given.
HttpReply raw_call(std::uint16_t port, ServiceClient& user, const std::string& method,
                   const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers,
                   const std::string& body = "") {
  headers.emplace_back("Cookie", user.cookie());
  return http_request(port, method, target, headers, body);
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"{}", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"({"a":"[[[[[[[[[["})", 1},
      {R"({"a":"\"[[[[\\","b":[1]})", 2},
      {"[[]][[]]", 2},
      {"\"{{{{\"", 0},
      {nested_array(100), 100},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(service::json_nests_deeper_than(c.text, c.depth)) << c.text;
    if (c.depth > 0) {
      EXPECT_TRUE(service::json_nests_deeper_than(c.text, c.depth - 1)) << c.text;
    }
  }
}

TEST(RequestOrigin, OwnAndLoopbackPageOriginsOnly) {
  const std::vector<std::string> own = {"https://lm2.example.ru", "http://10.0.0.5:47380"};
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"https://lm2.example.ru", true},
      {"HTTPS://LM2.example.ru", true},
      {"http://10.0.0.5:47380", true},
      {"http://127.0.0.1:8123", true},
      {"http://localhost:1", true},
      {"http://[::1]:65535", true},
      {"http://lm2.example.ru", false},
      {"https://lm2.example.ru.evil.example", false},
      {"http://evil.example", false},
      {"null", false},
      {"https://127.0.0.1:8123", false},
      {"http://127.0.0.1:8123/", false},
      {"http://127.0.0.1:80x", false},
      {"http://localhost.evil.example:80", false},
      {"http://127.0.0.1.evil.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::is_allowed_origin(c.origin, own), c.allowed) << c.origin;
}

TEST(RequestContentType, OnlyJsonWithOptionalParameters) {
  EXPECT_TRUE(service::is_json_content_type("application/json"));
  EXPECT_TRUE(service::is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(service::is_json_content_type(""));
  EXPECT_FALSE(service::is_json_content_type("text/plain"));
  EXPECT_FALSE(service::is_json_content_type("application/x-www-form-urlencoded"));
  EXPECT_FALSE(service::is_json_content_type("application/jsonp"));
}

TEST_F(ServiceTest, DeeplyNestedBodyIsRefusedAndTheServiceStaysUp) {
  ServiceClient ivanov = driver();
  std::string plan =
      R"({"plan":{"2026-12-15":{"id":"weekdays-203","extra":)" + nested_array(60000) + "}}}";
  ASSERT_LT(plan.size(), 256u * 1024);
  auto reply = ivanov.call("PUT", "/api/plan.php", plan);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body.value("error", ""), "Слишком глубокая вложенность JSON в запросе");

  ServiceClient boss = admin();
  std::string sheet = R"({"group":"weekdays","exit":"1","table":{"columns":["А"],"rows":)" +
                      nested_array(100) + "}}";
  EXPECT_EQ(boss.call("POST", "/api/schedules.php", sheet).status, 400);
  EXPECT_EQ(ivanov.call("GET", "/api/plan.php").status, 200);
}

TEST_F(ServiceTest, BodiesThatAreNotJsonAreRefused) {
  ServiceClient ivanov = driver();
  const std::string body = R"({"body":"привет"})";
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", ""}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (*type) headers.emplace_back("Content-Type", type);
    HttpReply reply = raw_call(instance_->port(), ivanov, "POST", "/api/chat.php", headers, body);
    EXPECT_EQ(reply.status, 415) << type;
    EXPECT_NE(reply.body.find("application/json"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=0").body["total"], 0);
  // Body-less calls carry no type to check.
  EXPECT_EQ(raw_call(instance_->port(), ivanov, "GET", "/api/me.php", {}).status, 200);
}

TEST_F(ServiceTest, StateChangesFromOtherSitesAreRefused) {
  ServiceClient ivanov = driver();
  const std::uint16_t port = instance_->port();
  const std::string json_type = "application/json";
  struct Call {
    const char* method;
    const char* target;
    std::string body;
  };
  const Call calls[] = {
      {"POST", "/api/chat.php", R"({"body":"привет"})"},
      {"PATCH", "/api/profile.php", R"({"tab_code":"1"})"},
      {"POST", "/api/logout.php", ""},
      {"POST", "/api/chat_photo.php", "--b--\r\n"},
  };
  for (const auto& call : calls) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Origin", "http://evil.example"},
                                                                {"Content-Type", json_type}};
    HttpReply reply = raw_call(port, ivanov, call.method, call.target, headers, call.body);
    EXPECT_EQ(reply.status, 403) << call.target;
    EXPECT_EQ(json::parse(reply.body, nullptr, false).value("error", ""),
              "Запрос с чужого сайта отклонён")
        << call.target;
  }
  EXPECT_EQ(ivanov.call("GET", "/api/me.php").body["user"]["tab_code"], "")
      << "the session and the profile are as they were";
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=0").body["total"], 0);

  // The service's own origin and the program's loopback pages are welcome.
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  for (const std::string& origin : {own, std::string("http://localhost:8123")}) {
    HttpReply reply =
        raw_call(port, ivanov, "PATCH", "/api/profile.php",
                 {{"Origin", origin}, {"Content-Type", json_type}}, R"({"tab_code":"7"})");
    EXPECT_EQ(reply.status, 200) << origin << " " << reply.body;
  }
  // Reading is not a state change.
  EXPECT_EQ(
      raw_call(port, ivanov, "GET", "/api/me.php", {{"Origin", "http://evil.example"}}).status,
      200);
}

// A browser reads the answer only once its upload is out, which on a slow
// line takes many seconds.  While the client keeps sending, the refusal
// waits for it: closed earlier, the connection is reset under the answer and
// the browser shows a network error instead of the text.
TEST_F(ServiceTest, AClientUploadingLongPastARefusalStillReadsThe413) {
  ServiceClient ivanov = driver();
  constexpr std::size_t kBody = std::size_t{40} << 20;
  struct Case {
    const char* target;
    const char* type;
    const char* error;
  };
  const Case cases[] = {
      {"/api/plan.php", "application/json", "Слишком большой запрос"},
      {"/api/chat_photo.php", "multipart/form-data; boundary=b", "Фото больше 12 МБ"},
  };
  for (const auto& item : cases) {
    std::string head = std::string("POST ") + item.target +
                       " HTTP/1.1\r\nHost: x\r\nCookie: " + ivanov.cookie() +
                       "\r\nContent-Type: " + item.type +
                       "\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    auto outcome = upload_then_read(instance_->port(), head, kBody, std::chrono::seconds(3));
    EXPECT_EQ(outcome.send_error, 0) << item.target << ": " << std::strerror(outcome.send_error);
    EXPECT_EQ(outcome.sent, kBody) << item.target;
    EXPECT_FALSE(outcome.reset) << item.target;
    HttpReply reply = parse_reply(outcome.received);
    EXPECT_EQ(reply.status, 413) << item.target << ": " << outcome.received.substr(0, 200);
    EXPECT_EQ(json::parse(reply.body, nullptr, false).value("error", ""), item.error)
        << item.target;
  }
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=0").body["total"], 0);
}

}  // namespace
}  // namespace nivo::test
