/*
 * Runs the relay's HTTP client against servers on loopback and compares what the caller gets, a
 * body or an error, with the requests and connections the server counted. `get` builds a request,
 * `fetch` sends it and reads the whole answer, and `run_to_end` or `fetch_on` drives that
 * coroutine to its result. Pooled connections belong to the io_context that opened them, so tests
 * about reuse across contexts choose the context themselves. Cases that depend on exact bytes,
 * pauses or an early close use RawRemote, whose callback gets the request's number, counted from
 * 0.
 */
#include "relay/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <thread>

#include "fake_remote.h"
#include "raw_remote.h"
#include "relay_server.h"

namespace nivo {
namespace {

using test::FakeRemote;
using test::run_to_end;
using test::ScriptedAnswer;

// `client` is held by reference and the two pointers are written after a suspension, so all of
// them must outlive the coroutine. Status and headers are stored before the body is read and stay
// set if that read fails.
boost::asio::awaitable<Result<std::string>> fetch(HttpClient& client, ClientRequest request,
                                                  unsigned* status = nullptr,
                                                  HttpHeaderList* headers = nullptr) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return fail(response.error());
  if (status) *status = response->status();
  if (headers) *headers = response->headers();
  // The argument caps the body at 1 GiB, far above anything these tests send.
  co_return co_await response->read_whole_body(1 << 30);
}

// Leaves the other fields at their defaults; tests that need another method, headers or a body
// change the returned request.
ClientRequest get(std::string url) {
  ClientRequest request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, FixedAddressConnectsThereWhileTlsAndHostCarryTheName) {
  FakeRemote remote(test::tls_remote());
  HttpClientSettings settings;
  // Spelt with capitals while the URL is in lower case, so the fixed address applies only if the
  // names are compared without regard to case.
  settings.host = "Remote.Test";
  settings.fixed_address = boost::asio::ip::make_address("127.0.0.1");
  settings.root_certificates_pem = remote.ca_pem();
  HttpClient client(settings);

  auto url = "https://remote.test:" + std::to_string(remote.port()) + "/api/me.php";
  auto body = run_to_end(fetch(client, get(url)));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "ok");
  // at() throws when no request arrived, where [] would be undefined.
  auto seen = remote.requests().at(0);
  EXPECT_EQ(seen.server_name, "remote.test");
  EXPECT_EQ(seen.header("host"), "remote.test:" + std::to_string(remote.port()));
  // The request named no Accept, so this value is the client's own. A caller's Accept replaces it,
  // as the header-order test shows.
  EXPECT_EQ(seen.header("accept"), "*/*");
}

TEST(HttpClient, RefusesServersTheRootsDoNotTrust) {
  FakeRemote remote(test::tls_remote());
  HttpClient compiled_roots(test::client_settings());
  auto body = run_to_end(fetch(compiled_roots, get(remote.base_url() + "/x")));
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("TLS"), std::string::npos) << body.error();

  // A trusted CA whose certificate names another host is refused as well.
  HttpClient trusting(test::client_settings(remote.ca_pem()));
  auto wrong_name =
      run_to_end(fetch(trusting, get("https://127.0.0.2:" + std::to_string(remote.port()) + "/x")));
  EXPECT_FALSE(wrong_name);

  // Roots that cannot be read leave a client that trusts no server at all.
  HttpClient unreadable_roots(test::client_settings("-----BEGIN CERTIFICATE-----\nnot base64"));
  // Building the client with such roots does not fail; the error appears at the first TLS
  // connection.
  auto refused = run_to_end(fetch(unreadable_roots, get(remote.base_url() + "/x")));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("TLS"), std::string::npos) << refused.error();
  // Covers all three clients: no attempt got as far as an HTTP request.
  EXPECT_EQ(remote.request_count(), 0u);
}

TEST(HttpClient, ReportsRefusedConnectionsAndConnectTimeOuts) {
  HttpClient client(test::client_settings("", false, std::chrono::milliseconds(300)));
  // Relies on nothing listening at this port, so that the connect is refused at once and does not
  // run into the limit.
  auto refused = run_to_end(fetch(client, get("http://127.0.0.1:9/")));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();

  test::FullBacklogListener full;
  auto url = "http://127.0.0.1:" + std::to_string(full.port()) + "/";
  auto started = std::chrono::steady_clock::now();
  auto timed_out = run_to_end(fetch(client, get(url)));
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().find("time-out"), std::string::npos) << timed_out.error();
  // A loose upper bound over the 300 ms limit, leaving room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HttpClient, KeepsHeaderOrderAndReusesConnections) {
  FakeRemote remote;
  ScriptedAnswer answer;
  // The repeated name has another header between its two values, so merging or regrouping them
  // would move "b=2" away from index 2.
  answer.headers = {{"Set-Cookie", "a=1"}, {"X-One", "1"}, {"Set-Cookie", "b=2"}};
  answer.generated_body_bytes = 300'000;
  answer.chunked = true;
  remote.answer("/big", answer);
  HttpClient client(test::client_settings());

  for (int round = 0; round < 3; ++round) {
    HttpHeaderList headers;
    ClientRequest request = get(remote.base_url() + "/big?round=" + std::to_string(round));
    request.headers = {{"Accept", "text/html"}, {"X-Twice", "1"}, {"X-Twice", "2"}};
    auto body = run_to_end(fetch(client, request, nullptr, &headers));
    ASSERT_TRUE(body) << body.error();
    ASSERT_EQ(body->size(), 300'000u);
    // Samples 61 positions, from 0 to 299,940, since the size is already known to match.
    for (std::size_t i = 0; i < body->size(); i += 4999) {
      ASSERT_EQ((*body)[i], test::generated_body_byte(i));
    }
    // Guards the fixed indexes below; the server may send more headers than the three scripted
    // ones.
    ASSERT_GE(headers.size(), 3u);
    EXPECT_EQ(headers[0].value, "a=1");
    EXPECT_EQ(headers[2].value, "b=2");
  }
  auto seen = remote.requests().back();
  EXPECT_EQ(seen.values("x-twice"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen.values("accept"), std::vector<std::string>{"text/html"});
  // The three rounds share one connection, each having read its body to the end before the next
  // began.
  EXPECT_EQ(remote.connections_accepted(), 1u);
}

// One GET on `context`, run there to its end on the test thread.
bool fetch_on(boost::asio::io_context& context, HttpClient& client, const std::string& url) {
  // Stays empty if the coroutine does not finish, which the return value then counts as a failure.
  std::optional<Result<std::string>> body;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> { body.emplace(co_await fetch(client, get(url))); },
      boost::asio::detached);
  // A context whose run() has run out of work counts as stopped, and another run() would return at
  // once. Callers use the same context several times.
  context.restart();
  context.run();
  return body && *body;
}

TEST(HttpClient, ReusesConnectionsOnlyOnTheContextThatOpenedThem) {
  FakeRemote remote;
  boost::asio::io_context first, second;
  HttpClient client(test::client_settings());
  auto url = remote.base_url() + "/x";
  EXPECT_TRUE(fetch_on(first, client, url));
  EXPECT_TRUE(fetch_on(first, client, url));
  EXPECT_EQ(remote.connections_accepted(), 1u);
  // The second context must open its own connection, while the first one's stays pooled for the
  // fetch after it: two in total for four requests.
  EXPECT_TRUE(fetch_on(second, client, url));
  EXPECT_TRUE(fetch_on(first, client, url));
  EXPECT_EQ(remote.connections_accepted(), 2u);
}

TEST(HttpClient, IdleConnectionsCloseBeforeTheContextThatOpenedThemGoes) {
  FakeRemote remote;
  HttpClient client(test::client_settings());
  auto url = remote.base_url() + "/x";
  {
    // Declared after the client, so it is destroyed first, which is the order under test.
    boost::asio::io_context lane;
    ASSERT_TRUE(fetch_on(lane, client, url));
    // Empties the pool for this context, so the next fetch has to open connection number two. That
    // one is left idle on purpose when the scope ends.
    close_idle_connections(lane);
    ASSERT_TRUE(fetch_on(lane, client, url));
    EXPECT_EQ(remote.connections_accepted(), 2u);
  }
  // The lane went with a connection still idle; the client, which outlives
  // it, must neither reuse nor later free that connection's socket.
  boost::asio::io_context next;
  EXPECT_TRUE(fetch_on(next, client, url));
  EXPECT_EQ(remote.connections_accepted(), 3u);
}

TEST(HttpClient, BytesPastTheEndOfAnAnswerNeverReachTheNextRequest) {
  // A planted second answer, in the same packet or a moment later.
  for (int pause_ms : {0, 60}) {
    test::RawRemote remote([&](int n, const std::string&) {
      // Requests are numbered across connections, so each round has one right answer even if the
      // client reconnects.
      if (n > 0) return test::send_bytes(test::answer_bytes("answer " + std::to_string(n)));
      auto planted = test::answer_bytes("planted", "Set-Cookie: sid=planted\r\n");
      // One send, so the surplus can already be in the client's read buffer when the first answer
      // is complete.
      if (pause_ms == 0) return test::send_bytes(test::answer_bytes("answer 0") + planted);
      return test::send_then(test::answer_bytes("answer 0"), planted, pause_ms);
    });
    HttpClient client(test::client_settings());
    for (int round = 0; round < 3; ++round) {
      // If the leftover bytes were kept with the connection, round 1 would return "planted"
      // instead of "answer 1".
      auto body = run_to_end(fetch(client, get(remote.base_url() + "/x")));
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, "answer " + std::to_string(round)) << "pause " << pause_ms;
      // The connection sits idle in the pool while the planted bytes arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * pause_ms));
    }
  }
}

TEST(HttpClient, OnlyIdempotentRequestsAreSentAgainAfterAStaleConnection) {
  struct Case {
    std::string method;
    bool answered;
    int requests_seen;
  };
  // The first GET counts as one request and the unanswered one as the second. GET and PUT are then
  // repeated, making 3; POST and PATCH fail and stay at 2, because the server may already have
  // acted on them.
  for (const auto& [method, answered, requests_seen] :
       {Case{"GET", true, 3}, Case{"PUT", true, 3}, Case{"POST", false, 2},
        Case{"PATCH", false, 2}}) {
    // The second request finds its pooled connection closed without an answer.
    test::RawRemote remote([](int n, const std::string&) {
      if (n == 1) return test::send_and_close("");
      return test::send_bytes(test::answer_bytes("answer " + std::to_string(n)));
    });
    HttpClient client(test::client_settings());
    // Puts a connection into the pool for the request under test to pick up.
    ASSERT_TRUE(run_to_end(fetch(client, get(remote.base_url() + "/x"))));
    ClientRequest request = get(remote.base_url() + "/x");
    request.method = method;
    request.body = "{}";
    auto body = run_to_end(fetch(client, request));
    EXPECT_EQ(bool(body), answered) << method;
    EXPECT_EQ(remote.requests_seen(), requests_seen) << method;
  }
}

// A streamed body goes out as its pieces come; pieces that do not make the
// announced length fail the request instead of sending a different body.
TEST(HttpClient, StreamedBodiesMustMakeTheirAnnouncedLength) {
  struct Case {
    std::vector<std::string> pieces;
    std::uint64_t announced;
    bool sent;
  };
  // The pieces make 5, 4 and 6 bytes against an announced 5: exact, too short and too long.
  for (const auto& [pieces, announced, sent] :
       {Case{{"ab", "cd", "e"}, 5, true}, Case{{"ab", "cd"}, 5, false},
        Case{{"ab", "cdef"}, 5, false}}) {
    FakeRemote remote;
    HttpClient client(test::client_settings());
    std::size_t next = 0;
    ClientRequest request = get(remote.base_url() + "/upload");
    request.method = "POST";
    // Called once per piece, with `next` kept outside so that it survives between calls. An empty
    // string marks the end.
    request.streamed_body = [&pieces, &next]() -> boost::asio::awaitable<Result<std::string>> {
      co_return next < pieces.size() ? pieces[next++] : std::string();
    };
    request.streamed_body_length = announced;
    auto body = run_to_end(fetch(client, request));
    EXPECT_EQ(bool(body), sent) << announced << " " << pieces.size();
    if (sent) {
      ASSERT_EQ(remote.request_count(), 1u);
      EXPECT_EQ(remote.requests()[0].body, "abcde");
    } else {
      EXPECT_NE(body.error().find("the request body broke off"), std::string::npos);
      // The remote must not count a request whose body never became complete.
      EXPECT_EQ(remote.request_count(), 0u);
    }
  }
}

TEST(HttpClient, AConnectionTheRemoteClosedWhileIdleIsNotUsedAgain) {
  // The remote ends every connection after its answer, as servers do after
  // their keep-alive time; a POST then needs a new connection, not a retry.
  test::RawRemote remote([](int n, const std::string&) {
    return test::send_and_close(test::answer_bytes("answer " + std::to_string(n)));
  });
  HttpClient client(test::client_settings());
  ASSERT_TRUE(run_to_end(fetch(client, get(remote.base_url() + "/x"))));
  // Gives the remote's close time to arrive, so the client can notice it before it picks a
  // connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ClientRequest request = get(remote.base_url() + "/x");
  // A POST is not sent again after a stale connection, so its success shows that the dead one was
  // passed over beforehand.
  request.method = "POST";
  auto body = run_to_end(fetch(client, request));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "answer 1");
  // Two requests on two connections: nothing was sent twice.
  EXPECT_EQ(remote.requests_seen(), 2);
  EXPECT_EQ(remote.connections_accepted(), 2);
}

TEST(HttpClient, AnswersWithATransferCodingOtherThanChunkedFail) {
  struct Case {
    std::string coding;
    bool passes;
  };
  // Letter case and trailing space do not matter, but any coding besides chunked does, even when
  // chunked comes last and the framing could be read.
  for (const auto& [coding, passes] : {Case{"chunked", true}, Case{"Chunked ", true},
                                       Case{"gzip, chunked", false}, Case{"gzip", false}}) {
    test::RawRemote remote([&](int, const std::string&) {
      // The same well-formed chunked body every time, one chunk of 5 bytes and the closing zero
      // chunk, so the header alone decides.
      return test::send_and_close("HTTP/1.1 200 OK\r\nTransfer-Encoding: " + coding +
                                  "\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    });
    HttpClient client(test::client_settings());
    auto body = run_to_end(fetch(client, get(remote.base_url() + "/x")));
    EXPECT_EQ(bool(body), passes) << coding;
    if (passes && body) {
      EXPECT_EQ(*body, "hello");
    }
  }
}

TEST(HttpClient, FollowsAtMostFiveRedirectsWhenAsked) {
  FakeRemote remote;
  // Builds the chain /r0 to /r6 with relative locations. Starting at /r1 takes five redirects and
  // is allowed; starting at /r0 takes six and fails.
  for (int hop = 0; hop < 6; ++hop) {
    ScriptedAnswer answer;
    answer.status = 302;
    answer.headers = {{"Location", "/r" + std::to_string(hop + 1)}};
    remote.answer("/r" + std::to_string(hop), answer);
  }
  ScriptedAnswer last;
  last.body = "arrived";
  remote.answer("/r6", last);

  HttpClient following(test::client_settings("", true));
  auto five = run_to_end(fetch(following, get(remote.base_url() + "/r1")));
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(*five, "arrived");
  EXPECT_FALSE(run_to_end(fetch(following, get(remote.base_url() + "/r0"))));

  // These settings leave redirects alone, so the caller gets the 302 itself as a successful
  // answer.
  HttpClient relay(test::client_settings());
  unsigned status = 0;
  HttpHeaderList headers;
  ASSERT_TRUE(run_to_end(fetch(relay, get(remote.base_url() + "/r0"), &status, &headers)));
  EXPECT_EQ(status, 302u);
}

TEST(HttpClient, RedirectsChangeMethodBodyAndCredentialsAsBrowsersDo) {
  FakeRemote remote;
  // Differs from `remote` by its port, which is enough to make it another origin.
  FakeRemote elsewhere;
  struct Case {
    unsigned status;
    bool other_origin;
    std::string method;  // what reaches the target
    bool body_kept;
    bool credentials_kept;
  };
  // A POST becomes a GET without body or Content-Type after 302 and 303, and stays as it was after
  // 307 and 308. Cookie and Authorization depend on the origin alone: the last case keeps its body
  // but loses both.
  for (const auto& item :
       {Case{302, false, "GET", false, true}, Case{303, false, "GET", false, true},
        Case{307, false, "POST", true, true}, Case{308, false, "POST", true, true},
        Case{307, true, "POST", true, false}}) {
    auto& target = item.other_origin ? elsewhere : remote;
    ScriptedAnswer hop;
    hop.status = item.status;
    hop.headers = {{"Location", target.base_url() + "/landed"}};
    remote.answer("/moved", hop);
    HttpClient client(test::client_settings("", true));
    ClientRequest request = get(remote.base_url() + "/moved");
    request.method = "POST";
    request.body = R"({"x":1})";
    request.headers = {
        {"Content-Type", "application/json"}, {"Cookie", "sid=1"}, {"Authorization", "Bearer t"}};
    ASSERT_TRUE(run_to_end(fetch(client, request))) << item.status;
    // When the target is `remote` itself, its log also holds the request for /moved, so the last
    // entry is the one that landed.
    auto seen = target.requests().back();
    EXPECT_EQ(seen.target, "/landed");
    EXPECT_EQ(seen.method, item.method) << item.status;
    EXPECT_EQ(seen.body, item.body_kept ? R"({"x":1})" : "") << item.status;
    EXPECT_EQ(seen.has_header("content-type"), item.body_kept) << item.status;
    EXPECT_EQ(seen.has_header("cookie"), item.credentials_kept) << item.status;
    EXPECT_EQ(seen.has_header("authorization"), item.credentials_kept) << item.status;
  }
}

}  // namespace
}  // namespace nivo
