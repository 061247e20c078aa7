/*
 * Checks the answers that carry pages, first as header text alone and then as whole exchanges over
 * loopback connections. The server tests put files under the installed copy, let a LocalServer
 * send them, and examine raw bytes or parsed replies. The announced Content-Length ties them
 * together: it goes out before the body, so a client can find the next answer on the connection
 * only if exactly that many bytes follow. Two tests break a transfer midway, one by shrinking the
 * file and one by dropping the client.
 */
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "local_server.h"
#include "pages/sha256.h"
#include "server/page_writer.h"
#include "support/http_probe.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

namespace fs = std::filesystem;
using test::raw_exchange;

// A Connection line is expected only where the answer departs from the default of its version.
// HTTP/1.1 keeps the connection by default, so {11, true} has no such line and {11, false} says
// close; HTTP/1.0 closes by default, so {10, true} says keep-alive and {10, false} has none.
TEST(PageHead, FollowsTheRequestsVersionAndConnection) {
  struct Case {
    PageRequestShape shape;
    std::string expected;
  };
  const std::string fields =
      "Content-Type: text/css; charset=utf-8\r\nETag: \"e1\"\r\nCache-Control: "
      "no-cache\r\nContent-Length: 1234\r\n";
  const std::vector<Case> cases = {
      {{11, true, false}, "HTTP/1.1 200 OK\r\n" + fields + "\r\n"},
      {{11, false, false}, "HTTP/1.1 200 OK\r\n" + fields + "Connection: close\r\n\r\n"},
      {{10, true, false}, "HTTP/1.0 200 OK\r\n" + fields + "Connection: keep-alive\r\n\r\n"},
      {{10, false, true}, "HTTP/1.0 200 OK\r\n" + fields + "\r\n"},
  };
  // One string serves all the cases and starts with stale text, so composing a head must replace
  // what is there and not append to it.
  std::string head = "left from the last request";
  for (const auto& c : cases) {
    compose_page_head(head, "text/css; charset=utf-8", "\"e1\"", 1234, c.shape);
    EXPECT_EQ(head, c.expected);
  }
  // The 304 head keeps the validator and the cache rule but has neither Content-Type nor
  // Content-Length, as no body follows.
  compose_not_modified_head(head, "\"e1\"", {10, true, true});
  EXPECT_EQ(head,
            "HTTP/1.0 304 Not Modified\r\nETag: \"e1\"\r\nCache-Control: no-cache\r\n"
            "Connection: keep-alive\r\n\r\n");
}

// The unnamed namespace keeps this apart from the functions of the same name in the other test
// files. The page's short text doubles as a marker that the tests look for in a raw stream.
const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({{"index.html", "<p>index</p>"}});
  return bundle;
}

// Files of the installed copy go out through the kernel: large ones over many
// socket buffers, empty ones with their head alone, each leaving the
// connection ready for the next request.
class InstalledPagesTest : public ::testing::Test {
 protected:
  // Declared before the server, so the directory exists when the store is built on it and is
  // removed only after the server is gone.
  test::TempDir data;
  test::LocalServer server{
      std::make_shared<PageStore>(data / "web", std::nullopt, fixture_bundle())};
};

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The letters alone would repeat every 26 bytes; the i / 4096 term shifts them by one more in
  // each following block. Offset 4096 gives (28672 + 1) % 26 = 21, the letter v, where 7 * i alone
  // would give 20, the letter u.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return bytes;
}

TEST_F(InstalledPagesTest, LargeAndEmptyFilesKeepTheConnection) {
  // 5242883 bytes; the extra 3 keep the length from being a multiple of a round buffer size.
  const std::string large = pattern_bytes(5 * 1024 * 1024 + 3);
  test::write_file(data / "web/js/large.js", large);
  test::write_file(data / "web/js/empty.js", "");
  // All four requests go out together on one connection, and the answers must come back in the
  // same order. Only the last asks for a close, so an earlier close would cost the later answers.
  auto raw =
      raw_exchange(server.port(),
                   "GET /js/large.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   "GET /js/empty.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   "HEAD /js/large.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   "GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                   10000);
  auto first_body = raw.find("\r\n\r\n") + 4;
  ASSERT_EQ(raw.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << raw.substr(0, 200);
  EXPECT_NE(raw.find("Content-Length: 5242883\r\n"), std::string::npos);
  // Has to hold before the substr below, which throws when its start lies past the end of the
  // string.
  ASSERT_GE(raw.size(), first_body + large.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of pattern.
  EXPECT_TRUE(raw.compare(first_body, large.size(), large) == 0)
      << "the large file arrived changed";

  std::string rest = raw.substr(first_body + large.size());
  const std::string empty_answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nETag: \"" +
      sha256_hex("") + "\"\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n";
  const std::string head_answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nETag: \"" +
      sha256_hex(large) + "\"\r\nCache-Control: no-cache\r\nContent-Length: 5242883\r\n\r\n";
  // The two answers must touch: nothing follows the head of the empty file, and the HEAD answer
  // announces 5242883 bytes without sending them.
  ASSERT_TRUE(rest.starts_with(empty_answer + head_answer)) << rest.substr(0, 400);
  EXPECT_TRUE(rest.ends_with("Connection: close\r\n\r\n<p>index</p>")) << rest;
}

// A page that holds the current copy gets the head alone, for the installed
// copy and the compiled-in pages alike; a changed file gets its new bytes.
TEST_F(InstalledPagesTest, ARepeatRequestForTheSameBytesGetsNotModified) {
  test::write_file(data / "web/js/a.js", "let a = 1;\n");
  for (const char* target : {"/js/a.js", "/index.html"}) {
    auto first = test::http_request(server.port(), "GET", target);
    ASSERT_EQ(first.status, 200) << target;
    const std::string tag = first.header("etag");
    EXPECT_EQ(tag, "\"" + sha256_hex(first.body) + "\"") << target;
    for (const char* method : {"GET", "HEAD"}) {
      // The current tag stands second in a list and in its weak form. If-None-Match compares
      // weakly, so the W/ prefix must not prevent the match.
      auto again = test::http_request(server.port(), method, target,
                                      {{"If-None-Match", "\"other\", W/" + tag}});
      EXPECT_EQ(again.status, 304) << method << " " << target;
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.header("etag"), tag);
      EXPECT_EQ(again.header("cache-control"), "no-cache");
    }
  }
  auto old_tag = "\"" + sha256_hex("let a = 1;\n") + "\"";
  // Both versions are 11 bytes long, so the size cannot tell them apart; only the digest of the
  // content does.
  test::write_file(data / "web/js/a.js", "let a = 2;\n");
  auto changed = test::http_request(server.port(), "GET", "/js/a.js", {{"If-None-Match", old_tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "let a = 2;\n");
  EXPECT_EQ(changed.header("etag"), "\"" + sha256_hex("let a = 2;\n") + "\"");
}

TEST_F(InstalledPagesTest, AFileThatShrinksWhileSentEndsTheConnection) {
  // Its length went out in the head: with fewer bytes the only honest end is
  // to close, never to let the next answer pose as the rest of the body.
  const std::size_t size = 32 * 1024 * 1024;
  test::write_file(data / "web/js/large.js", pattern_bytes(size));
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::address_v4::loopback(), server.port()});
  // The second request is already waiting while the first body goes out. If the server kept the
  // connection, the index page would turn up in the stream, which the last check rules out.
  boost::asio::write(socket, boost::asio::buffer(std::string(
                                 "GET /js/large.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                 "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n")));
  std::string received;
  std::array<char, 65536> chunk{};
  boost::system::error_code error;
  // Reading 1 MiB first makes sure that the head with the full length is out and the body under
  // way before the file shrinks. At 32 MiB, far more remains to be sent than was read.
  while (received.size() < 1024 * 1024) {
    auto n = socket.read_some(boost::asio::buffer(chunk), error);
    ASSERT_FALSE(error) << error.message();
    received.append(chunk.data(), n);
  }
  fs::resize_file(data / "web/js/large.js", 1024);
  while (!error) {
    auto n = socket.read_some(boost::asio::buffer(chunk), error);
    received.append(chunk.data(), n);
  }
  // The end has to be an orderly close; a connection reset would give a different error.
  EXPECT_EQ(error, boost::asio::error::eof);
  // Everything received after the blank line counts as body, so an index answer slipped in here
  // would count too; hence the separate search for its text.
  auto body = received.size() - (received.find("\r\n\r\n") + 4);
  EXPECT_LT(body, size);
  EXPECT_EQ(received.find("<p>index</p>"), std::string::npos);
}

TEST_F(InstalledPagesTest, APageLeavingMidFileLeavesTheProgramRunning) {
  // The page half-closes after asking, then drops the connection unread while
  // the file is still going out: the next write meets a broken pipe, which
  // must be an error for this answer and not a signal that ends the process.
  test::write_file(data / "web/js/large.js", pattern_bytes(8 * 1024 * 1024));
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::address_v4::loopback(), server.port()});
  boost::asio::write(
      socket,
      boost::asio::buffer(std::string("GET /js/large.js HTTP/1.1\r\nHost: localhost\r\n\r\n")));
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  std::array<char, 65536> chunk{};
  std::size_t received = 0;
  while (received < 256 * 1024)
    received += socket.read_some(boost::asio::buffer(chunk));
  socket.close();

  // A new connection, as the old one is gone; a complete answer shows that the server still
  // accepts and serves.
  auto after = raw_exchange(
      server.port(), "GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(after.starts_with("HTTP/1.1 200 OK\r\n")) << after;
  EXPECT_TRUE(after.ends_with("<p>index</p>")) << after;
}

}  // namespace
}  // namespace nivo
