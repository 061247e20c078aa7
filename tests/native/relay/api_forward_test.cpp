/*
 * Runs a real relay between a raw or simple HTTP client and a fake remote, and checks both ends:
 * what the page receives and what the remote saw. Most tests script the remote's answer, start a
 * relay on its base URL, send a request and compare. The remote's request count shows whether a
 * refused request got through. Raw exchanges are used where framing or connection reuse matters,
 * since a normal client would hide stray bytes. Tests of stalled peers shorten the relay's time
 * limits so that they expire quickly.
 */
#include "relay/api_forward.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <thread>

#include "fake_remote.h"
#include "raw_remote.h"
#include "relay_server.h"
#include "support/http_probe.h"

namespace nivo {
namespace {

using test::FakeRemote;
using test::http_request;
using test::raw_exchange;
using test::RelayServer;
using test::ScriptedAnswer;

// Compared byte for byte with the relay's own error bodies, so a changed wording there has to be
// changed here too.
constexpr auto kNoConnection = R"({"error":"Нет связи с сервером"})";
constexpr auto kTooLarge = R"({"error":"Слишком большой запрос"})";

// Without a client the relay gets one with the default test settings, which does not trust the
// certificate of the TLS fake remote.
RelayServer relay_to(const std::string& base, std::shared_ptr<HttpClient> client = nullptr) {
  if (!client) client = build_http_client(test::client_settings());
  return RelayServer(RemoteTarget{base, std::nullopt}, client);
}

TEST(ForwardApiRequest, PassesRequestAndAnswerWithTheHeaderRules) {
  FakeRemote remote;
  ScriptedAnswer answer;
  answer.status = 201;
  answer.headers = {
      {"Content-Type", "application/json"},
      {"Set-Cookie", "sid=1; Path=/; Domain=.remote.test; Secure; HttpOnly; SameSite=None"},
      {"X-Seen", "a"},
      {"Set-Cookie", "name=\xd0\x98; Path=/"},
      {"Keep-Alive", "timeout=5"},
      {"Set-Cookie", "theme=dark; SameSite=Strict"},
      {"X-Seen", "b"},
      {"Content-Encoding", "identity"}};
  answer.body = R"({"ok":true})";
  remote.answer("/app/api/login.php", answer);
  // The base ends in a slash and the page's target starts with one; the remote must see
  // /app/api/login.php with a single slash at the join.
  auto server = relay_to(remote.base_url() + "/app/");

  auto reply = http_request(server.port(), "POST", "/api/login.php?x=1&y=%2F",
                            {{"Cookie", "a=1"},
                             {"Content-Type", "application/json"},
                             {"Cookie", "b=2"},
                             {"Origin", "http://127.0.0.1:47321"},
                             {"TE", "trailers"},
                             {"Proxy-Connection", "keep-alive"},
                             {"Upgrade", "h2c"},
                             {"Connection", "Upgrade"}},
                            R"({"login":"x"})");
  ASSERT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  // Collected in arrival order, because repeated headers have to stay separate and keep their
  // places. Three of the scripted headers change: the sid cookie loses Domain and Secure and its
  // SameSite=None becomes Lax, the cookie with non-ASCII bytes is dropped, and so is Keep-Alive,
  // which concerns one connection and not the message.
  std::vector<std::pair<std::string, std::string>> passed;
  for (const auto& [name, value] : reply.headers) {
    if (name == "Set-Cookie" || name == "X-Seen" || name == "Keep-Alive" ||
        name == "Content-Encoding") {
      passed.emplace_back(name, value);
    }
  }
  EXPECT_EQ(passed, (std::vector<std::pair<std::string, std::string>>{
                        {"Set-Cookie", "sid=1; Path=/; HttpOnly; SameSite=Lax"},
                        {"X-Seen", "a"},
                        {"Set-Cookie", "theme=dark; SameSite=Strict"},
                        {"X-Seen", "b"},
                        {"Content-Encoding", "identity"}}));

  auto seen = remote.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/app/api/login.php?x=1&y=%2F");
  EXPECT_EQ(seen.body, R"({"login":"x"})");
  // The two Cookie headers must arrive as two, in order with the others around them; joining or
  // regrouping them would change this list.
  std::vector<std::string> forwarded;
  for (const auto& [name, value] : seen.headers) {
    if (name == "Cookie" || name == "Content-Type" || name == "Origin") forwarded.push_back(value);
  }
  EXPECT_EQ(forwarded,
            (std::vector<std::string>{"a=1", "application/json", "b=2", "http://127.0.0.1:47321"}));
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("origin"), "http://127.0.0.1:47321");
  // The Host header names the remote, not the relay address that the page used.
  EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(remote.port()));
  for (auto dropped :
       {"te", "proxy-connection", "upgrade", "connection", "via", "x-forwarded-for"}) {
    EXPECT_FALSE(seen.has_header(dropped)) << dropped;
  }
}

TEST(ForwardApiRequest, AnswersOnTheSameConnectionUntilThePageAsksToClose) {
  FakeRemote remote;
  auto server = relay_to(remote.base_url());
  // A close named in a second Connection header is honoured as well.
  auto raw = raw_exchange(server.port(),
                          "GET /api/1 HTTP/1.1\r\nHost: localhost\r\n\r\n"
                          "GET /api/2 HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n"
                          "Connection: close\r\n\r\n"
                          "GET /api/3 HTTP/1.1\r\nHost: localhost\r\n\r\n",
                          5000);
  // Three requests are sent in one go, but the second asks to close. Two status lines are
  // therefore expected, and the third request must not reach the remote.
  std::size_t answers = 0;
  for (auto at = raw.find("HTTP/1.1 200"); at != std::string::npos;
       at = raw.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 2u) << raw;
  EXPECT_EQ(remote.requests().back().target, "/api/2");
}

TEST(ForwardApiRequest, TargetsStatusesAndMethodsPassUnchanged) {
  FakeRemote remote;
  ScriptedAnswer redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "https://elsewhere.test/login?next=%2F"}};
  remote.answer("/api/go", redirect);
  ScriptedAnswer teapot;
  teapot.status = 418;
  teapot.body = "short and stout";
  remote.answer("/api/teapot", teapot);
  auto server = relay_to(remote.base_url());

  // The rows cover what a rewriting relay could spoil: /api and /api/ stay distinct, a redirect is
  // not followed, an unusual method passes, and a query string is kept. The /download row shows
  // that forwarding is not limited to /api.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* remote_target;
  };
  const Case cases[] = {
      {"GET", "/api", 200, "/api"},
      {"GET", "/api/", 200, "/api/"},
      {"GET", "/api/go", 302, "/api/go"},
      {"DELETE", "/api/teapot?id=3", 418, "/api/teapot?id=3"},
      {"PROPFIND", "/api/x", 200, "/api/x"},
      {"GET", "/download/version.json?t=1", 200, "/download/version.json?t=1"},
  };
  for (const auto& item : cases) {
    auto reply = http_request(server.port(), item.method, item.target);
    EXPECT_EQ(reply.status, item.status) << item.target;
    // Requests run one after another, so the last one recorded belongs to this row.
    EXPECT_EQ(remote.requests().back().target, item.remote_target);
    EXPECT_EQ(remote.requests().back().method, item.method);
  }
  EXPECT_EQ(http_request(server.port(), "GET", "/api/go").header("location"),
            "https://elsewhere.test/login?next=%2F");
  // HEAD answers carry the head only.
  auto head = http_request(server.port(), "HEAD", "/download/version.json");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(ForwardApiRequest, UnreachableOrUntrustedRemotesAnswer502) {
  // Three ways to have no usable remote: a port where no server is expected, a TLS remote whose
  // certificate the default client rejects, and a base URL with a space in its host. The page gets
  // the same answer for each.
  FakeRemote untrusted(test::tls_remote());
  for (auto base : {std::string("http://127.0.0.1:9"), untrusted.base_url(),
                    std::string("http://bad host:80")}) {
    auto server = relay_to(base);
    auto reply = http_request(server.port(), "GET", "/api/me.php");
    EXPECT_EQ(reply.status, 502) << base;
    EXPECT_EQ(reply.body, kNoConnection);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
  }
  // The handshake has to fail before a request is sent; otherwise cookies or passwords would
  // already have reached a remote that could not be verified.
  EXPECT_EQ(untrusted.request_count(), 0u);

  // With the test CA the same remote is reached.
  auto trusting = relay_to(untrusted.base_url(), test::client_trusting(untrusted.ca_pem()));
  EXPECT_EQ(http_request(trusting.port(), "GET", "/api/me.php").status, 200);
}

TEST(ForwardApiRequest, ErrorAnswersToHeadCarryNoBody) {
  // The body would be read as the start of the next answer on the connection.
  auto server = relay_to("http://127.0.0.1:9");
  // Both requests share one connection, so the second answer shows whether the first was framed
  // correctly.
  auto raw =
      raw_exchange(server.port(),
                   "HEAD /api/me.php HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   "GET /api/me.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  auto first_end = raw.find("\r\n\r\n");
  ASSERT_NE(first_end, std::string::npos) << raw;
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 502 ")) << raw;
  // The next answer must start right after the blank line of the first. With a body sent for HEAD,
  // this text would begin with the JSON error instead of a status line.
  auto second = raw.substr(first_end + 4);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 502 ")) << raw;
  EXPECT_TRUE(second.ends_with(std::string("\r\n\r\n") + kNoConnection)) << raw;
}

TEST(ForwardApiRequest, StatusesOutsideTheDefinedClassesAnswer502) {
  struct Case {
    const char* status_line;
    int expected;
  };
  // The rows sit on both sides of the edges: 099 is just below the lowest class and 600 just above
  // the highest, while 599 still passes with its own body.
  for (const auto& item : {Case{"HTTP/1.1 000 Zero", 502}, Case{"HTTP/1.1 099 Low", 502},
                           Case{"HTTP/1.1 600 High", 502}, Case{"HTTP/1.1 599 Edge", 599}}) {
    // A raw remote writes the status line as given, so codes that a regular server might refuse to
    // produce can be sent.
    test::RawRemote remote([&](int, const std::string&) {
      test::RawAnswer answer;
      answer.bytes = std::string(item.status_line) + "\r\nContent-Length: 2\r\n\r\n{}";
      return answer;
    });
    auto server = relay_to(remote.base_url());
    auto reply = http_request(server.port(), "GET", "/api/me.php");
    EXPECT_EQ(reply.status, item.expected) << item.status_line;
    EXPECT_EQ(reply.body, item.expected == 502 ? std::string(kNoConnection) : "{}");
  }
}

TEST(ForwardApiRequest, BodiesUpToTheLimitAreForwardedLargerOnesRefused) {
  FakeRemote remote(test::lean_remote());
  auto server = relay_to(remote.base_url());

  // Exactly at the limit, which must still be accepted; the same string grows by one byte below to
  // cross it.
  std::string body(MAX_BODY_BYTES, 'x');
  auto accepted = http_request(server.port(), "POST", "/api/chat_video.php", {}, body);
  EXPECT_EQ(accepted.status, 200);
  // Asserted before the last request is read, since back() on an empty list is undefined.
  ASSERT_EQ(remote.request_count(), 1u);
  EXPECT_EQ(remote.requests().back().body_size, MAX_BODY_BYTES);

  body.push_back('x');
  auto refused = http_request(server.port(), "POST", "/api/chat_video.php", {}, body);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, kTooLarge);
  // Clearing alone keeps the capacity. The memory is handed back here because the chunked request
  // below needs a buffer of about the same size.
  body.clear();
  body.shrink_to_fit();

  // A chunked body is counted as it arrives.
  std::string chunked =
      "POST /api/x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
      "C800001\r\n";
  // Hex C800001 is 209,715,201 bytes, one more than 200 MiB. This count must equal the chunk size
  // written in the text above, and neither follows MAX_BODY_BYTES, so a higher limit needs a new
  // size in both places.
  chunked.append(0xC800001, 'y');
  chunked += "\r\n0\r\n\r\n";
  auto answer = raw_exchange(server.port(), chunked, 10000);
  EXPECT_NE(answer.find("413"), std::string::npos);
  EXPECT_NE(answer.find(kTooLarge), std::string::npos);

  // Still the one accepted upload: neither the sized nor the chunked refusal produced a request at
  // the remote.
  EXPECT_EQ(remote.request_count(), 1u);
}

// Large uploads pass through piece by piece: every byte arrives in order and
// the page's connection stays usable for its next request.
TEST(ForwardApiRequest, LargeBodiesArriveWholeAndTheConnectionGoesOn) {
  FakeRemote remote;
  auto server = relay_to(remote.base_url());
  std::string body(9 << 20, '\0');
  // The letters jump at each 64 KiB boundary: byte 65535 is 'p' and byte 65536 is 'r'. Each block
  // starts 17 letters after the previous one, so a lost block or two swapped neighbours make the
  // comparison fail, which a constant filler would not.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + (i + i / 65536) % 26);
  // The second request follows the body without a gap. Reading one byte too many or too few of the
  // announced length would spoil its request line.
  std::string wire = "POST /api/chat_video.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body +
                     "GET /api/after HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto answers = raw_exchange(server.port(), wire, 10000);
  EXPECT_EQ(answers.rfind("HTTP/1.1 200", 0), 0u);
  // The search starts at 1 to skip the first answer's status line, which sits at 0.
  EXPECT_NE(answers.find("HTTP/1.1 200", 1), std::string::npos);
  ASSERT_EQ(remote.request_count(), 2u);
  EXPECT_EQ(remote.requests()[0].body_size, body.size());
  EXPECT_TRUE(remote.requests()[0].body == body);  // 9 MiB: no diff printed
  EXPECT_EQ(remote.requests()[1].target, "/api/after");
}

TEST(ForwardApiRequest, RemoteDyingMidBodyBreaksTheAnswerAndServingGoesOn) {
  FakeRemote remote;
  ScriptedAnswer dying;
  // The remote announces 2,000,000 bytes but closes after 700,000. The relay has passed the head
  // on by then, so it can no longer turn the failure into a 502.
  dying.generated_body_bytes = 2'000'000;
  dying.close_after_body_bytes = 700'000;
  remote.answer("/api/media", dying);
  ScriptedAnswer dying_chunked = dying;
  dying_chunked.chunked = true;
  remote.answer("/api/media-chunked", dying_chunked);
  ScriptedAnswer streamed;
  streamed.generated_body_bytes = 3'000'000;
  streamed.chunked = true;
  remote.answer("/api/chunked", streamed);
  ScriptedAnswer sized;
  sized.generated_body_bytes = 3'000'000;
  remote.answer("/api/sized", sized);
  auto server = relay_to(remote.base_url());

  // The page can tell: fewer bytes than announced, or chunks without an end.
  auto broken =
      raw_exchange(server.port(), "GET /api/media HTTP/1.1\r\nHost: localhost\r\n\r\n", 3000);
  EXPECT_NE(broken.find("Content-Length: 2000000\r\n"), std::string::npos);
  // The received text includes the head, and even so it must stay below the announced body size.
  EXPECT_LT(broken.size(), 2'000'000u);
  broken = raw_exchange(server.port(), "GET /api/media-chunked HTTP/1.1\r\nHost: localhost\r\n\r\n",
                        3000);
  EXPECT_NE(broken.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // A final chunk would tell the page that the truncated body is complete.
  EXPECT_EQ(broken.find("\r\n0\r\n\r\n"), std::string::npos);  // never a final chunk

  // Whole answers keep their framing kind, on HTTP/1.1 and on HTTP/1.0.
  struct Case {
    const char* target;
    const char* version;
    const char* framing;
  };
  for (const auto& item : {Case{"/api/chunked", "HTTP/1.1", "Transfer-Encoding: chunked"},
                           Case{"/api/sized", "HTTP/1.1", "Content-Length: 3000000"},
                           Case{"/api/chunked", "HTTP/1.0", ""},  // ends with the connection
                           Case{"/api/sized", "HTTP/1.0", "Content-Length: 3000000"}}) {
    auto raw = raw_exchange(server.port(),
                            std::string("GET ") + item.target + " " + item.version +
                                "\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                            3000);
    auto end_of_head = raw.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos) << item.target << " " << item.version;
    // Two extra characters keep the line break of the last header, so a framing header in last
    // place is found by the search below as well.
    auto head = raw.substr(0, end_of_head + 2);
    if (*item.framing) {
      EXPECT_NE(head.find(item.framing + std::string("\r\n")), std::string::npos) << head;
    } else {
      // HTTP/1.0 has no chunked coding, so a body of unknown length is ended by closing the
      // connection. Neither framing header may appear, and the size is whatever follows the four
      // characters of the blank line.
      EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
      EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
      EXPECT_EQ(raw.size() - end_of_head - 4, 3'000'000u) << head;
    }
  }
  auto whole = http_request(server.port(), "GET", "/api/chunked");
  ASSERT_EQ(whole.status, 200);
  ASSERT_EQ(whole.body.size(), 3'000'000u);
  // A prime step gives 379 samples at offsets that do not line up with power-of-two buffer sizes,
  // which is cheaper than checking three million bytes.
  for (std::size_t i = 0; i < whole.body.size(); i += 7919) {
    ASSERT_EQ(whole.body[i], test::generated_body_byte(i));
  }
  whole = http_request(server.port(), "GET", "/api/sized");
  ASSERT_EQ(whole.body.size(), 3'000'000u);
  EXPECT_EQ(whole.body[2'999'999], test::generated_body_byte(2'999'999));
}

// Counts the entries for this process, including the two dot entries and the descriptor opened for
// the listing itself. The result is three too high, which cancels out when two counts are
// compared.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir))
    ++count;
  closedir(dir);
  return count;
}

TEST(ForwardApiRequest, ARefusedUploadIsReadOffSoThePageSeesThe413) {
  FakeRemote remote(test::lean_remote());
  auto server = relay_to(remote.base_url());
  // The announced length is one byte over the limit, so the request can be refused from its head,
  // before the body has arrived.
  std::string head = "POST /api/chat_video.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n";
  // The page goes on sending 16 MiB after the refusal; closing with that
  // unread would reset the connection under the answer.
  auto answer = test::exchange_while_sending(server.port(), head, 16 << 20);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 80);
  EXPECT_NE(answer.find(kTooLarge), std::string::npos);
  EXPECT_EQ(remote.request_count(), 0u);
}

// A browser reads the answer only once its upload is out.  However long that
// takes, the refusal waits for it while bytes keep coming: closed earlier,
// the connection is reset under the answer and the page sees a network error.
TEST(ForwardApiRequest, APageUploadingLongPastTheRefusalStillReadsThe413) {
  FakeRemote remote(test::lean_remote());
  auto server = relay_to(remote.base_url());
  std::string head = "POST /api/chat_video.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n";
  // 40 MiB over 3 s, then the page stops sending and reads.
  auto outcome = test::upload_then_read(server.port(), head, 40 << 20, std::chrono::seconds(3));
  // A send error would mean that the relay closed while the page was still uploading. Together
  // with the full byte count and the missing reset, this shows that the relay went on reading for
  // the whole 3 s.
  EXPECT_EQ(outcome.send_error, 0) << std::strerror(outcome.send_error);
  EXPECT_EQ(outcome.sent, std::size_t{40} << 20);
  EXPECT_FALSE(outcome.reset);
  EXPECT_EQ(outcome.received.rfind("HTTP/1.1 413", 0), 0u) << outcome.received.substr(0, 80);
  EXPECT_TRUE(outcome.received.ends_with(kTooLarge)) << outcome.received;
  EXPECT_EQ(remote.request_count(), 0u);
}

// Sends `bytes`, optionally shuts the sending side, and reads until closed.
std::string exchange_half_closed(std::uint16_t port, const std::string& bytes, bool half_close) {
  // Shutting down the sending side tells the relay that no more bytes will come, while this socket
  // can still receive. That separates a page that stopped sending from one that merely stalls.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket page(context);
  page.connect({boost::asio::ip::address_v4::loopback(), port});
  boost::asio::write(page, boost::asio::buffer(bytes));
  if (half_close) page.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  std::string answer;
  boost::system::error_code error;
  // Reading to the end finishes with an end-of-file error by design. It is taken into a variable
  // so that it does not throw, and the bytes read up to then are returned.
  boost::asio::read(page, boost::asio::dynamic_buffer(answer), error);
  return answer;
}

// A body that cannot be read to its end is answered as one too large, while
// the page can still hear it; the remote gets nothing of it.
TEST(ForwardApiRequest, BodiesThatCannotBeReadToTheirEndAre413) {
  FakeRemote remote(test::lean_remote());
  ConnectionTimes times;
  // The stalled rows wait for this limit to expire, so it is kept short.
  times.body_progress = std::chrono::milliseconds(300);
  RelayServer server(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()), build_tls_config(), times);
  const std::string post = "POST /api/x HTTP/1.1\r\nHost: localhost\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool half_close;
  };
  // The stalled and stopped bodies come in two sizes, 100 bytes and 10,000,000, because a large
  // body is passed through while it arrives. Both must end in the same 413 although the large one
  // may already be on its way.
  const Case cases[] = {
      {"broken chunks", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false},
      {"stalled", post + "Content-Length: 100\r\n\r\nonly part", false},
      {"stalled, passing through", post + "Content-Length: 10000000\r\n\r\nonly part", false},
      {"stopped sending", post + "Content-Length: 100\r\n\r\nonly part", true},
      {"stopped sending, passing through", post + "Content-Length: 10000000\r\n\r\nonly part",
       true},
  };
  for (const auto& item : cases) {
    auto answer = exchange_half_closed(server.port(), item.bytes, item.half_close);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << item.what << ": " << answer;
    EXPECT_TRUE(answer.ends_with(kTooLarge)) << item.what << ": " << answer;
  }
  EXPECT_EQ(remote.request_count(), 0u);
}

TEST(ForwardApiRequest, RequestsWithATransferCodingOtherThanChunkedAreRefused) {
  FakeRemote remote;
  auto server = relay_to(remote.base_url());
  // The last value ends in chunked and is refused too: a body that carries a further coding is not
  // accepted even when its end could be found.
  for (std::string coding : {"gzip", "xchunked", "chunked, gzip", "gzip, chunked"}) {
    // Read as bodiless, the body would pass for a second request.
    auto answer = raw_exchange(
        server.port(), "POST /api/x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: " + coding +
                           "\r\n\r\nGET /api/smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << coding << ": " << answer;
    // A second status line would mean that the bytes after the blank line had been served as a
    // request of their own.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << coding;
  }
  EXPECT_EQ(remote.request_count(), 0u);
}

TEST(ForwardApiRequest, AbsoluteFormTargetsForwardTheirPathAndQuery) {
  FakeRemote remote;
  auto server = relay_to(remote.base_url() + "/app");
  // The full URL names the relay's own address. Scheme, host and port are dropped, and the
  // remaining path and query go behind the base path, giving /app/api/me.php?x=1.
  auto origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto answer = raw_exchange(server.port(), "GET " + origin +
                                                "/api/me.php?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Connection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  ASSERT_EQ(remote.request_count(), 1u);
  EXPECT_EQ(remote.requests().at(0).target, "/app/api/me.php?x=1");
}

TEST(ForwardApiRequest, OnlyLoopbackHostNamesAreServed) {
  FakeRemote remote;
  auto server = relay_to(remote.base_url());
  auto port = std::to_string(server.port());
  // The heads are left without their closing blank line, because the loop appends Connection:
  // close and the blank line to them.
  struct Case {
    std::string request;
    std::string status;
  };
  for (const auto& [request, status] : {
           Case{"GET /api/x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n", "200"},
           Case{"GET /api/x HTTP/1.1\r\nHost: LocalHost\r\n", "200"},
           Case{"GET /api/x HTTP/1.0\r\n", "200"},
           // A foreign name resolved to loopback: a page of that site must not reach the API.
           Case{"GET /api/x HTTP/1.1\r\nHost: rebind.example:" + port + "\r\n", "421"},
           Case{"GET / HTTP/1.1\r\nHost: rebind.example\r\n", "421"},
           Case{"GET /api/x HTTP/1.1\r\nHost: 127.0.0.1:x\r\n", "421"},
           Case{"GET http://rebind.example/api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n", "421"},
           Case{"GET /api/x HTTP/1.1\r\n", "400"},
       }) {
    auto answer = raw_exchange(server.port(), request + "Connection: close\r\n\r\n");
    // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
    EXPECT_EQ(answer.substr(9, 3), status) << request;
  }
  // The three rows that expect 200 are the ones that reach the remote: a loopback address with
  // port, localhost in mixed case, and HTTP/1.0, which may omit Host. In the row with a full URL
  // the foreign name there counts, even though its Host header is loopback.
  EXPECT_EQ(remote.request_count(), 3u);
}

TEST(ForwardApiRequest, StalledPagesLoseTheirConnection) {
  FakeRemote remote(test::lean_remote());
  ConnectionTimes times;
  // This limit ends the idle connection and the unfinished head; the one below ends the two bodies
  // that stop. Both lie far under the 5 s that the checks wait.
  times.request_head = std::chrono::milliseconds(300);
  times.body_progress = std::chrono::milliseconds(300);
  RelayServer server(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()), build_tls_config(), times);
  // An idle connection, a head that never ends, and a body that stops.
  EXPECT_TRUE(test::closed_by_peer(server.port(), "", 5000));
  EXPECT_TRUE(
      test::closed_by_peer(server.port(), "GET /api/x HTTP/1.1\r\nHost: localhost\r\n", 5000));
  EXPECT_TRUE(test::closed_by_peer(
      server.port(),
      "POST /api/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nonly part", 5000));
  // A large body already on its way to the remote is cut off there too: the
  // remote must not take the part for a whole request.
  EXPECT_TRUE(test::closed_by_peer(
      server.port(),
      "POST /api/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000000\r\n\r\nonly part",
      5000));
  EXPECT_EQ(remote.request_count(), 0u);
}

TEST(ForwardApiRequest, TheHeadTimeLimitStartsAgainWithEveryRequest) {
  FakeRemote remote(test::lean_remote());
  ConnectionTimes times;
  times.request_head = std::chrono::milliseconds(300);
  RelayServer server(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()), build_tls_config(), times);
  // One connection kept busy well past the limit, never idle for as long.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket page(context);
  page.connect({boost::asio::ip::address_v4::loopback(), server.port()});
  const std::string request = "GET /api/n HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Eight rounds with a 100 ms pause take at least 800 ms, well past the 300 ms limit, while a
  // single pause stays below it. A limit counted from the start of the connection would fail
  // around the third or fourth round.
  for (int round = 0; round < 8; ++round) {
    boost::asio::write(page, boost::asio::buffer(request));
    // The read may take in more than the head, so this buffer can already hold part or all of the
    // body. A new one each round keeps answers apart.
    boost::asio::streambuf answer;
    boost::system::error_code error;
    boost::asio::read_until(page, answer, "\r\n\r\n", error);
    ASSERT_FALSE(error) << "round " << round << ": " << error.message();
    std::string head(static_cast<const char*>(answer.data().data()), answer.size());
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << "round " << round;
    auto length_at = head.find("Content-Length: ");
    ASSERT_NE(length_at, std::string::npos);
    // Offset just past the body. The header name with its colon and space is 16 characters long,
    // and the number ends at the line break. With the blank line at 80 and a length of 11, the
    // answer ends at 80 + 4 + 11 = 95.
    auto body_end = head.find("\r\n\r\n") + 4 + std::stoul(head.substr(length_at + 16));
    // The rest of the body has to be taken off the socket, or the next round would read it ahead
    // of the status line. The bytes are not needed, so they are not committed to the buffer.
    if (answer.size() < body_end) boost::asio::read(page, answer.prepare(body_end - answer.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(remote.request_count(), 8u);
}

TEST(ForwardApiRequest, NoDescriptorLeaksOverManyRequests) {
  FakeRemote remote(test::lean_remote());
  auto server = relay_to(remote.base_url());
  // Descriptors opened on first use, such as the pooled connection to the remote, should be part
  // of the baseline.
  http_request(server.port(), "GET", "/api/warm-up");
  auto before = open_descriptors();
  std::vector<std::thread> callers;
  // Shared by the four threads, hence atomic. Each sends 2500 requests, alternating GET and POST,
  // which gives the 10,000 expected below.
  std::atomic<int> answered{0};
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&] {
      for (int i = 0; i < 2500; ++i) {
        if (http_request(server.port(), i % 2 ? "POST" : "GET", "/api/n", {}, "b").status == 200) {
          ++answered;
        }
      }
    });
  }
  for (auto& caller : callers)
    caller.join();
  EXPECT_EQ(answered.load(), 10'000);
  // Connections may still be closing when the last caller returns; the pause lets them finish
  // before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Only pooled connections to the remote may have been added.
  EXPECT_LE(open_descriptors(), before + 16);
}

}  // namespace
}  // namespace nivo
