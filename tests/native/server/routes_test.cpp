/*
 * Runs a LocalServer over a small fixture bundle and checks which answer each method and target
 * gets, what headers go with it, and when the connection stays open. Parsed requests serve where
 * status and headers matter, raw exchanges where the exact bytes or the end of the stream do. The
 * PortFallbackTest cases call start_server directly instead, with the wanted port already taken,
 * and look at the address it bound or the error it returned.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "local_server.h"
#include "support/http_probe.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

using test::http_request;
using test::raw_exchange;

// robots.txt is here so that its 404 comes from the rules and not from a missing file. js/aA.js is
// the target of the decoding test, and data/a.json keeps the one catalog entry usable.
const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({
      {"index.html", "<p>index</p>"},
      {"robots.txt", "no"},
      {"css/style.css", "body{}"},
      {"js/aA.js", "export {};"},
      {"admin/index.html", "admin"},
      {"data/index.json", R"({"defaultId":"a","schedules":[{"id":"a","file":"a.json"}]})"},
      {"data/a.json", "{}"},
  });
  return bundle;
}

class RoutesTest : public ::testing::Test {
 protected:
  // Stays above the server, whose store is built on this directory and which must be gone before
  // the directory is removed.
  test::TempDir data;
  test::LocalServer server{
      std::make_shared<PageStore>(data / "web", std::nullopt, fixture_bundle())};
};

TEST_F(RoutesTest, AnswersEachRoute) {
  struct RouteCase {
    std::string method;
    std::string target;
    int status;
    std::string content_type;
    std::string allow;
  };
  // The rows go by outcome: pages, wrong methods with the Allow list they must name, paths that
  // are no page, and the routes that end in 502. /api and /api/ give 502 but /apix gives 404, so
  // the prefix counts only as a whole segment. A query does not change the route.
  const std::vector<RouteCase> cases = {
      {"GET", "/", 200, "text/html; charset=utf-8", ""},
      {"GET", "/index.html?v=3", 200, "text/html; charset=utf-8", ""},
      {"GET", "/admin", 200, "text/html; charset=utf-8", ""},
      {"GET", "/css/style.css", 200, "text/css; charset=utf-8", ""},
      {"GET", "/data/index.json?nivo-live=1", 200, "application/json; charset=utf-8", ""},
      {"POST", "/index.html", 405, "", "GET,HEAD"},
      {"POST", "/api/chat.ws", 405, "", "GET"},
      {"POST", "/download/version.json", 405, "", "GET,HEAD"},
      {"DELETE", "/data/index.json", 405, "", "GET,HEAD"},
      {"GET", "/css/", 404, "", ""},
      {"GET", "/apix", 404, "", ""},
      {"GET", "/robots.txt", 404, "", ""},
      {"GET", "/download/nivo-lm2.apk", 404, "", ""},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404, "", ""},
      {"GET", "/api", 502, "application/json", ""},
      {"POST", "/api/", 502, "application/json", ""},
      {"PUT", "/api/chat.php?x=1", 502, "application/json", ""},
      {"GET", "/download/version.json", 502, "application/json", ""},
  };
  for (const auto& c : cases) {
    auto reply = http_request(server.port(), c.method, c.target);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(reply.status, c.status);
    // Compares only as many characters as the case gives, so application/json also accepts a
    // charset after it, and an empty expectation accepts whatever type is sent.
    EXPECT_EQ(reply.header("Content-Type").substr(0, c.content_type.size()), c.content_type);
    EXPECT_EQ(reply.header("Allow"), c.allow);
    if (c.status == 405 || c.status == 404) {
      EXPECT_EQ(reply.body, "");
    }
    if (c.status == 502) {
      EXPECT_EQ(reply.body, R"({"error":"Нет связи с сервером"})");
    }
  }
}

TEST_F(RoutesTest, PagePathsArePercentDecodedTwiceButStayUnderTheRules) {
  // The first decoding turns %2541 into %41 and the second turns that into A, which gives
  // js/aA.js. In the next request %41 is A after the first pass, and the second finds nothing left
  // to decode.
  EXPECT_EQ(http_request(server.port(), "GET", "/js/a%2541.js").body, "export {};");
  EXPECT_EQ(http_request(server.port(), "GET", "/js/a%41.js").body, "export {};");
  // A dot segment or a hidden name made by the second decoding is still refused.
  for (std::string target :
       {"/js/%252e%252e/index.html", "/%252eenv", "/js%252f..%252findex.html"}) {
    EXPECT_EQ(http_request(server.port(), "GET", target).status, 404) << target;
  }
}

TEST_F(RoutesTest, PagesCarryTheirHeaders) {
  auto reply = http_request(server.port(), "GET", "/index.html");
  EXPECT_EQ(reply.body, "<p>index</p>");
  EXPECT_EQ(reply.header("cache-control"), "no-cache");
  EXPECT_EQ(reply.header("Content-Length"), "12");
}

TEST_F(RoutesTest, HeadSendsTheHeadersOfGetWithoutABody) {
  for (std::string target : {"/index.html", "/data/index.json"}) {
    auto get = http_request(server.port(), "GET", target);
    // Read raw, so that bytes sent after the head by mistake would show at the end of the stream.
    auto raw = raw_exchange(
        server.port(),
        "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << "no body expected: " << raw;
    // The length is taken from a GET of the same target and not from the fixture, because the
    // catalog is printed anew before it is sent and differs in size from its file.
    EXPECT_NE(raw.find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"),
              std::string::npos)
        << raw;
  }
}

TEST_F(RoutesTest, KeepsTheConnectionForTheNextRequest) {
  std::string two =
      "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /admin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto raw = raw_exchange(server.port(), two);
  // The second status line must follow the first body directly; a stray byte between them would
  // spoil the next answer for a client that counts by Content-Length.
  EXPECT_NE(raw.find("<p>index</p>HTTP/1.1 200 OK"), std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with("admin")) << raw;

  // A close named in a second Connection header ends the connection too.
  std::string closing =
      "GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nConnection: "
      "close\r\n\r\n"
      "GET /admin HTTP/1.1\r\nHost: localhost\r\n\r\n";
  raw = raw_exchange(server.port(), closing, 3000);
  // The stream must end with the first body: the /admin request was sent too, but gets no answer
  // after the close.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n<p>index</p>")) << raw;
}

TEST_F(RoutesTest, MalformedRequestsCloseOnlyTheirConnection) {
  // In turn: bytes that form no request line, a header line without a colon, a header line of
  // 20000 characters, and a negative length.
  for (std::string junk : {std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n"),
                           std::string("GET / HTTP/1.1\r\nHost x\r\n\r\n"),
                           std::string("GET / HTTP/1.1\r\n") + std::string(20000, 'a') + "\r\n\r\n",
                           std::string("GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n")}) {
    auto raw = raw_exchange(server.port(), junk, 3000);
    // An error answer and a bare close are both accepted; only a 200 would be wrong.
    EXPECT_FALSE(raw.starts_with("HTTP/1.1 200")) << raw;
  }
  EXPECT_EQ(http_request(server.port(), "GET", "/").status, 200);
}

TEST_F(RoutesTest, AnUnreadBodyOnAPageRouteEndsTheConnection) {
  // The announced body is never read into memory: the answer goes out and
  // the connection closes instead of waiting for 300 MB.
  auto raw = raw_exchange(server.port(),
                          "POST /index.html HTTP/1.1\r\nHost: localhost\r\n"
                          "Content-Length: 300000000\r\n\r\npartial",
                          3000);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 405")) << raw;
  EXPECT_NE(raw.find("Connection: close"), std::string::npos) << raw;
}

TEST_F(RoutesTest, OnlyTheLoopbackAddressAnswers) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.2"), server.port()}, error);
  EXPECT_EQ(error, boost::asio::error::connection_refused);
}

class PortFallbackTest : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and this constructor binds and listens at once. The
  // acceptor stays open through the test, which keeps the port busy; held_port is read from it and
  // so must come after it.
  boost::asio::ip::tcp::acceptor holder{
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  unsigned short held_port = holder.local_endpoint().port();
  test::TempDir data;
  std::shared_ptr<PageStore> pages =
      std::make_shared<PageStore>(data / "web", std::nullopt, fixture_bundle());
};

TEST_F(PortFallbackTest, ABusyPreferredPortFallsBackToAFreeOne) {
  boost::asio::io_context runtime;
  // The notice is written while the server starts, so capturing has to begin before the call.
  testing::internal::CaptureStderr();
  // The port is bound inside the call, so the result can be checked without ever running the
  // io_context. The true after held_port allows the fallback; the next test passes false.
  auto bound =
      start_server(runtime, pages, {"http://127.0.0.1:9", std::nullopt, held_port, true, {}});
  std::string error_output = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_NE(bound->port(), held_port);
  EXPECT_EQ(bound->address().to_string(), "127.0.0.1");
  EXPECT_EQ(error_output,
            "port " + std::to_string(held_port) +
                " is busy (Address already in use (os error 98)); using a free port\n");
}

TEST_F(PortFallbackTest, WithoutFallbackTheBindErrorIsTheResult) {
  boost::asio::io_context runtime;
  auto bound =
      start_server(runtime, pages, {"http://127.0.0.1:9", std::nullopt, held_port, false, {}});
  ASSERT_FALSE(bound.ok());
  // The first line is meant for the user and the second is the system's reason; together they form
  // the whole error.
  EXPECT_EQ(bound.error(), "Не удалось открыть график\nAddress already in use (os error 98)");
}

}  // namespace
}  // namespace nivo
