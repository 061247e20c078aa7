#include "relay/chat_socket.h"

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fake_remote.h"
#include "relay_server.h"
#include "support/http_probe.h"

namespace nivo {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using test::FakeRemote;
using test::RelayServer;
using test::SocketRecord;
using test::SocketScript;

// The page's side of the chat socket, blocking, with a read time-out.
struct PageSocket {
  boost::asio::io_context context;
  websocket::stream<beast::tcp_stream> socket{context};
  beast::error_code error;

  PageSocket(std::uint16_t port, const std::string& cookie = "", const std::string& origin = "") {
    beast::get_lowest_layer(socket).connect(
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(
        websocket::stream_base::decorator([cookie, origin](websocket::request_type& request) {
          if (!cookie.empty()) request.set(beast::http::field::cookie, cookie);
          if (!origin.empty()) request.set(beast::http::field::origin, origin);
        }));
    socket.handshake("127.0.0.1:" + std::to_string(port), "/api/chat.ws", error);
    beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(5));
  }

  // The next message, or "" with `error` set.
  std::string read() {
    beast::flat_buffer buffer;
    socket.read(buffer, error);
    return beast::buffers_to_string(buffer.data());
  }
};

RelayServer bridge_to(const FakeRemote& remote, TlsConfig tls = build_tls_config()) {
  return RelayServer(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()), std::move(tls));
}

bool socket_ended(const std::vector<SocketRecord>& sockets) {
  return !sockets.empty() && sockets.back().ended;
}

TEST(ChatSocket, PumpsMessagesBothWaysWithTheCookieAndOrigin) {
  FakeRemote remote;
  SocketScript script;
  script.send_on_open = {{true, "hello"}, {false, std::string("\0\1", 2)}};
  remote.script_socket(script);
  auto server = bridge_to(remote);
  PageSocket page(server.port(), "sid=42; theme=dark");
  ASSERT_FALSE(page.error) << page.error.message();

  EXPECT_EQ(page.read(), "hello");
  EXPECT_TRUE(page.socket.got_text());
  EXPECT_EQ(page.read(), std::string("\0\1", 2));
  EXPECT_TRUE(page.socket.got_binary());
  for (int i = 0; i < 20; ++i) {
    page.socket.text(true);
    page.socket.write(boost::asio::buffer("m" + std::to_string(i)));
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(page.read(), "m" + std::to_string(i));

  // A ping is answered by the bridge; the remote never sees it.
  bool pong = false;
  page.socket.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    pong = pong || (kind == websocket::frame_type::pong && payload == "p1");
  });
  page.socket.ping("p1");
  page.socket.text(true);
  page.socket.write(boost::asio::buffer(std::string("after")));
  EXPECT_EQ(page.read(), "after");
  EXPECT_TRUE(pong);

  page.socket.close(websocket::close_code::going_away);
  ASSERT_TRUE(remote.wait_for_sockets(socket_ended));
  auto record = remote.sockets().back();
  EXPECT_EQ(record.handshake.target, "/api/chat.ws");
  EXPECT_EQ(record.handshake.header("cookie"), "sid=42; theme=dark");
  EXPECT_EQ(record.handshake.header("origin"), remote.base_url());
  EXPECT_FALSE(record.handshake.has_header("user-agent"));
  EXPECT_TRUE(record.pings.empty());
  EXPECT_TRUE(record.close_received);
  EXPECT_EQ(record.close_code, 0);  // the page's own code is not passed on
}

TEST(ChatSocket, RemoteCloseReachesThePageWithoutCode) {
  FakeRemote remote;
  SocketScript script;
  script.close_on_open.emplace(1000, "bye");
  remote.script_socket(script);
  auto server = bridge_to(remote);
  PageSocket page(server.port());
  ASSERT_FALSE(page.error);
  page.read();
  EXPECT_EQ(page.error, websocket::error::closed);
  EXPECT_EQ(page.socket.reason().code, websocket::close_code::none);
  EXPECT_EQ(page.socket.reason().reason, "");
}

TEST(ChatSocket, NonAsciiCookieIsNotForwarded) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  PageSocket page(server.port(), "name=\xd0\x98");
  ASSERT_FALSE(page.error);
  page.socket.write(boost::asio::buffer(std::string("x")));
  EXPECT_EQ(page.read(), "x");
  EXPECT_FALSE(remote.sockets().back().handshake.has_header("cookie"));
}

TEST(ChatSocket, FailuresBeforePumpingDropThePageWithoutCloseFrame) {
  FakeRemote refusing;
  SocketScript refusal;
  refusal.refuse_status = 401;
  refusing.script_socket(refusal);
  FakeRemote untrusted(test::tls_remote());
  auto refused = bridge_to(refusing);
  auto distrusted = bridge_to(untrusted);
  RelayServer unreachable(RemoteTarget{"http://127.0.0.1:9", std::nullopt},
                          build_http_client(test::client_settings()));
  for (auto* server : {&refused, &distrusted, &unreachable}) {
    PageSocket page(server->port());
    ASSERT_FALSE(page.error) << page.error.message();
    page.read();
    EXPECT_TRUE(page.error) << "the page socket stayed open";
    EXPECT_NE(page.error, websocket::error::closed) << "a close frame arrived";
  }
  EXPECT_TRUE(untrusted.sockets().empty());

  // The test CA makes the TLS remote reachable.
  auto trusting = bridge_to(untrusted, build_tls_config(untrusted.ca_pem()));
  PageSocket page(trusting.port());
  page.socket.write(boost::asio::buffer(std::string("over tls")));
  EXPECT_EQ(page.read(), "over tls");
}

// Hands every local connection straight to the chat bridge, with a short
// connect limit for the remote side.
class ShortLimitBridge {
 public:
  ShortLimitBridge(RemoteTarget remote, std::chrono::milliseconds connect_timeout) {
    settings_.remote = std::move(remote);
    settings_.tls_config = build_tls_config();
    settings_.connect_timeout = connect_timeout;
    boost::asio::co_spawn(context_, accept_one(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~ShortLimitBridge() {
    context_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::awaitable<void> accept_one() {
    auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    beast::http::request_parser<beast::http::empty_body> parser;
    co_await beast::http::async_read_header(stream, buffer, parser, boost::asio::use_awaitable);
    co_await accept_chat_socket(settings_, std::move(stream), std::move(buffer), parser.release());
  }

  ChatBridgeSettings settings_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_{context_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

TEST(ChatSocket, AnUnansweredConnectDropsThePageAfterTheLimit) {
  test::FullBacklogListener silent;
  ShortLimitBridge bridge(
      RemoteTarget{"http://127.0.0.1:" + std::to_string(silent.port()), std::nullopt},
      std::chrono::milliseconds(300));
  PageSocket page(bridge.port());
  ASSERT_FALSE(page.error) << page.error.message();
  auto started = std::chrono::steady_clock::now();
  page.read();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(page.error);
  EXPECT_NE(page.error, websocket::error::closed) << "a close frame arrived";
  EXPECT_NE(page.error, beast::error::timeout) << "the bridge kept waiting";
  EXPECT_GE(waited, std::chrono::milliseconds(200));
}

TEST(ChatSocket, OnlyThePagesOwnOriginOrNoneIsBridged) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  auto page_origin = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string origin;
    bool bridged;
  };
  for (const auto& [origin, bridged] :
       {Case{page_origin, true}, Case{"", true}, Case{"http://rebind.example", false},
        Case{page_origin + ".rebind.example", false}, Case{"null", false}}) {
    PageSocket page(server.port(), "sid=1", origin);
    EXPECT_EQ(!page.error, bridged) << origin << ": " << page.error.message();
  }
  EXPECT_TRUE(remote.wait_for_sockets(
      [](const std::vector<SocketRecord>& sockets) { return sockets.size() == 2; }));
}

TEST(ChatSocket, AFrameSentWithTheUpgradeRequestIsNotLost) {
  FakeRemote remote;
  SocketScript script;
  script.echo = false;
  remote.script_socket(script);
  auto server = bridge_to(remote);
  // One write: the upgrade request and a masked text frame "early".
  std::string bytes =
      "GET /api/chat.ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  const unsigned char mask[4] = {1, 2, 3, 4};
  std::string payload = "early";
  bytes += static_cast<char>(0x81);
  bytes += static_cast<char>(0x80 | payload.size());
  bytes.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    bytes += static_cast<char>(payload[i] ^ mask[i % 4]);
  auto answer = test::raw_exchange(server.port(), bytes, 1500);
  EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  EXPECT_TRUE(remote.wait_for_sockets([](const std::vector<SocketRecord>& sockets) {
    return !sockets.empty() && !sockets.back().messages.empty() &&
           sockets.back().messages.front().second == "early";
  }));
}

TEST(ChatSocket, NonUpgradeRequestsAreRefused) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  auto reply = test::http_request(server.port(), "GET", "/api/chat.ws");
  EXPECT_GE(reply.status, 400);
  EXPECT_LT(reply.status, 500);
  EXPECT_TRUE(remote.sockets().empty());
}

}  // namespace
}  // namespace nivo
