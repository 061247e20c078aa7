/*
 * Exercises the relay's chat bridge from both ends: a blocking WebSocket client plays the page,
 * and a scripted or hand-made server on loopback plays the remote. A test sets up the remote
 * first, aims a relay at it, then opens the page socket. That socket's constructor already
 * performs the upgrade, so `error` tells whether there is a bridge before anything is read or
 * written. Results are checked by what the page reads and by what the remote recorded. Records
 * that may still be on their way are waited for with a predicate.
 */
#include "relay/chat_socket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <memory>
#include <thread>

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
  // Declared ahead of `socket`, which runs on this context and has to be destroyed before it.
  boost::asio::io_context context;
  websocket::stream<beast::tcp_stream> socket{context};
  websocket::response_type answer;  // the bridge's answer to the upgrade
  // Overwritten by the handshake and by every read(). The connect, write, ping and close calls use
  // the throwing overloads instead, so their failures surface as exceptions.
  beast::error_code error;

  PageSocket(std::uint16_t port, const std::string& cookie = "", const std::string& origin = "") {
    beast::get_lowest_layer(socket).connect(
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // Has to be set before the handshake, which runs the decorator while it builds the request.
    // The strings are captured by value because the stream keeps the decorator after the
    // constructor returns. An empty string leaves its header out altogether instead of sending it
    // empty.
    socket.set_option(
        websocket::stream_base::decorator([cookie, origin](websocket::request_type& request) {
          if (!cookie.empty()) request.set(beast::http::field::cookie, cookie);
          if (!origin.empty()) request.set(beast::http::field::origin, origin);
        }));
    beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(5));
    // `answer` is filled when the upgrade is declined too, which lets the refusal test look at
    // status and body.
    socket.handshake(answer, "127.0.0.1:" + std::to_string(port), "/api/chat.ws", error);
    beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(5));
  }

  // The next message, or "" with `error` set.
  std::string read() {
    beast::flat_buffer buffer;
    // Joins the fragments of one message and handles control frames met on the way, so a control
    // callback runs inside a call like this one.
    socket.read(buffer, error);
    return beast::buffers_to_string(buffer.data());
  }
};

// The remote's URL is taken here, so the remote must exist first. The TLS config is a parameter
// because the refusal test points two relays at one TLS remote, one with the test CA and one
// without.
RelayServer bridge_to(const FakeRemote& remote, TlsConfig tls = build_tls_config()) {
  return RelayServer(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()), std::move(tls));
}

// Predicate for wait_for_sockets. It is also called before any socket exists, and back() on an
// empty vector would be undefined.
bool socket_ended(const std::vector<SocketRecord>& sockets) {
  return !sockets.empty() && sockets.back().ended;
}

TEST(ChatSocket, PumpsMessagesBothWaysWithTheCookieAndOrigin) {
  FakeRemote remote;
  SocketScript script;
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // before its first character.
  script.send_on_open = {{true, "hello"}, {false, std::string("\0\1", 2)}};
  remote.script_socket(script);
  auto server = bridge_to(remote);
  PageSocket page(server.port(), "sid=42; theme=dark");
  ASSERT_FALSE(page.error) << page.error.message();

  EXPECT_EQ(page.read(), "hello");
  EXPECT_TRUE(page.socket.got_text());
  EXPECT_EQ(page.read(), std::string("\0\1", 2));
  EXPECT_TRUE(page.socket.got_binary());
  // All twenty are written before the first echo is read, so several can be under way at once and
  // the reads below prove their order.
  for (int i = 0; i < 20; ++i) {
    page.socket.text(true);
    page.socket.write(boost::asio::buffer("m" + std::to_string(i)));
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(page.read(), "m" + std::to_string(i));

  // A ping is answered by the bridge; the remote never sees it.
  bool pong = false;
  // The stream stores this callback, which refers to the local `pong`. The `pong ||` keeps a match
  // from being undone by a later control frame.
  page.socket.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    pong = pong || (kind == websocket::frame_type::pong && payload == "p1");
  });
  // The callback only sees the pong if it comes ahead of the echo of "after", since no later read
  // follows.
  page.socket.ping("p1");
  page.socket.text(true);
  page.socket.write(boost::asio::buffer(std::string("after")));
  EXPECT_EQ(page.read(), "after");
  EXPECT_TRUE(pong);

  page.socket.close(websocket::close_code::going_away);
  // The page's close returning says nothing about the remote's side, so the record is read only
  // once that side has ended.
  ASSERT_TRUE(remote.wait_for_sockets(socket_ended));
  auto record = remote.sockets().back();
  EXPECT_EQ(record.handshake.target, "/api/chat.ws");
  EXPECT_EQ(record.handshake.header("cookie"), "sid=42; theme=dark");
  // The page sent no Origin here; the remote still gets one, and it is the remote's own.
  EXPECT_EQ(record.handshake.header("origin"), remote.base_url());
  EXPECT_FALSE(record.handshake.has_header("user-agent"));
  EXPECT_TRUE(record.pings.empty());
  EXPECT_TRUE(record.close_received);
  EXPECT_EQ(record.close_code, 0);  // the page's own code is not passed on
}

TEST(ChatSocket, RemoteCloseReachesThePageWithoutCode) {
  FakeRemote remote;
  SocketScript script;
  // The remote gives both a code and a reason. Neither may reach the page: Beast reports a close
  // frame without a payload as code none with an empty reason.
  script.close_on_open.emplace(1000, "bye");
  remote.script_socket(script);
  auto server = bridge_to(remote);
  PageSocket page(server.port());
  ASSERT_FALSE(page.error);
  // Called for its effect on `error`; there is no message to return.
  page.read();
  EXPECT_EQ(page.error, websocket::error::closed);
  EXPECT_EQ(page.socket.reason().code, websocket::close_code::none);
  EXPECT_EQ(page.socket.reason().reason, "");
}

TEST(ChatSocket, NonAsciiCookieIsNotForwarded) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  // The value mixes plain ASCII with two bytes above 0x7f. The whole header is held back, not just
  // those bytes, and the socket is bridged all the same.
  PageSocket page(server.port(), "name=\xd0\x98");
  ASSERT_FALSE(page.error);
  page.socket.write(boost::asio::buffer(std::string("x")));
  EXPECT_EQ(page.read(), "x");
  // No wait is needed, as the echo just read cannot exist before the remote has taken the
  // handshake.
  EXPECT_FALSE(remote.sockets().back().handshake.has_header("cookie"));
}

TEST(ChatSocket, ARemoteRefusalOrNoRemoteRefusesThePagesUpgrade) {
  // Held by pointer, so that growing the vector does not move a remote already in use.
  std::vector<std::unique_ptr<FakeRemote>> refusing;
  // The order matters: the relays below pick their remotes by index, 0 for 401 up to 3 for 302.
  for (unsigned status : {401u, 403u, 503u, 302u}) {
    SocketScript refusal;
    refusal.refuse_status = status;
    refusing.push_back(std::make_unique<FakeRemote>());
    refusing.back()->script_socket(refusal);
  }
  FakeRemote untrusted(test::tls_remote());
  auto unauthorized = bridge_to(*refusing[0]);
  auto forbidden = bridge_to(*refusing[1]);
  auto unavailable = bridge_to(*refusing[2]);
  auto redirected = bridge_to(*refusing[3]);
  auto distrusted = bridge_to(untrusted);
  // Counts on nothing listening at this port.
  RelayServer unreachable(RemoteTarget{"http://127.0.0.1:9", std::nullopt},
                          build_http_client(test::client_settings()));
  struct Case {
    const char* name;
    RelayServer* server;
    unsigned status;
    std::string body;
  };
  const std::string no_connection = R"({"error":"Нет связи с сервером"})";
  // A 401, 403 or 503 reaches the page under its own status. A redirect is treated like a failed
  // connection: the page gets 502 and the JSON error, never the 302.
  for (const auto& [name, server, status, body] :
       {Case{"401", &unauthorized, 401, "refused"}, Case{"403", &forbidden, 403, "refused"},
        Case{"503", &unavailable, 503, "refused"}, Case{"302", &redirected, 502, no_connection},
        Case{"untrusted", &distrusted, 502, no_connection},
        Case{"unreachable", &unreachable, 502, no_connection}}) {
    PageSocket page(server->port());
    EXPECT_EQ(page.error, websocket::error::upgrade_declined)
        << name << ": " << page.error.message();
    EXPECT_EQ(page.answer.result_int(), status) << name;
    EXPECT_EQ(page.answer.body(), body) << name;
  }
  // The failed TLS handshake comes before any upgrade request, so the remote has no socket to
  // record.
  EXPECT_TRUE(untrusted.sockets().empty());

  // The test CA makes the TLS remote reachable.
  auto trusting = bridge_to(untrusted, build_tls_config(untrusted.ca_pem()));
  PageSocket page(trusting.port());
  ASSERT_FALSE(page.error) << page.error.message();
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
    // Spawned before the thread calls run(), which would return at once on a context without work.
    // One connection is accepted per bridge, so each case needs a new one.
    boost::asio::co_spawn(context_, accept_one(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~ShortLimitBridge() {
    // Stopping makes run() return even while the coroutine is still waiting; the join then has to
    // finish before the members the thread uses are destroyed.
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
    // May read past the header. The surplus stays in `buffer`, which is why the buffer is handed
    // on together with the stream.
    co_await beast::http::async_read_header(stream, buffer, parser, boost::asio::use_awaitable);
    co_await accept_chat_socket(settings_, std::move(stream), std::move(buffer), parser.release());
  }

  // Declared before `context_` and so destroyed after it, along with any suspended coroutine that
  // still refers to these settings.
  ChatBridgeSettings settings_;
  boost::asio::io_context context_;
  // Port 0 lets the kernel pick a free one, which port() reads back. The socket listens from
  // construction on, so a page may connect before the coroutine first runs.
  tcp::acceptor acceptor_{context_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

// Takes connections (the kernel does) but never answers on them.
class SilentListener {
 public:
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context context_;
  // Nothing calls accept or runs the context. The listen backlog alone completes a connect, after
  // which the upgrade request gets no reply.
  tcp::acceptor acceptor_{context_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
};

TEST(ChatSocket, ARemoteThatDoesNotAnswerInTimeRefusesThePageAfterTheLimit) {
  test::FullBacklogListener unconnectable;
  SilentListener silent;
  // One limit has to cover both stages: a connect that does not complete, and a connection that is
  // made but stays silent.
  for (auto port : {unconnectable.port(), silent.port()}) {
    ShortLimitBridge bridge(RemoteTarget{"http://127.0.0.1:" + std::to_string(port), std::nullopt},
                            std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    PageSocket page(bridge.port());
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(page.error, websocket::error::upgrade_declined) << page.error.message();
    EXPECT_EQ(page.answer.result_int(), 502u);
    // The page's constructor blocks until it is answered, so `waited` spans the whole attempt. The
    // bound sits 50 ms under the 300 ms limit as slack, yet still rules out an immediate refusal.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
  }
}

TEST(ChatSocket, OnlyThePagesOwnOriginOrNoneIsBridged) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  auto page_origin = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string origin;
    bool bridged;
  };
  // The page's origin with a suffix added would pass a prefix comparison, so it shows that the
  // whole value counts. "null" is what browsers send for an opaque origin, and it is not the same
  // as sending no header.
  for (const auto& [origin, bridged] :
       {Case{page_origin, true}, Case{"", true}, Case{"http://rebind.example", false},
        Case{page_origin + ".rebind.example", false}, Case{"null", false}}) {
    PageSocket page(server.port(), "sid=1", origin);
    EXPECT_EQ(!page.error, bridged) << origin << ": " << page.error.message();
  }
  // Two cases are bridged, the matching origin and the absent one; the three refused ones must not
  // open a socket at the remote.
  EXPECT_TRUE(remote.wait_for_sockets(
      [](const std::vector<SocketRecord>& sockets) { return sockets.size() == 2; }));
}

TEST(ChatSocket, AFrameSentWithTheUpgradeRequestIsNotLost) {
  FakeRemote remote;
  SocketScript script;
  // Without an echo, the remote's record is the place where the frame shows up.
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
  // 0x81 is a final text frame. The next byte is the mask bit plus the length, 0x80 | 5 = 0x85, a
  // form that holds for payloads up to 125 bytes.
  bytes += static_cast<char>(0x81);
  bytes += static_cast<char>(0x80 | payload.size());
  bytes.append(reinterpret_cast<const char*>(mask), 4);
  // The mask repeats every four bytes: 'e' (0x65) ^ 1 gives 0x64, and the fifth letter, 'y', uses
  // mask[0] again.
  for (std::size_t i = 0; i < payload.size(); ++i)
    bytes += static_cast<char>(payload[i] ^ mask[i % 4]);
  auto answer = test::raw_exchange(server.port(), bytes, 1500);
  // rfind limited to position 0 is a starts-with test.
  EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  EXPECT_TRUE(remote.wait_for_sockets([](const std::vector<SocketRecord>& sockets) {
    return !sockets.empty() && !sockets.back().messages.empty() &&
           sockets.back().messages.front().second == "early";
  }));
}

// A remote chat socket that writes hand-made frames right after its
// handshake, then keeps what the bridge sends it; once `seen_enough` holds
// it answers with a close and reads until the bridge hangs up.
class HandMadeRemote {
 public:
  HandMadeRemote(std::string frames, std::function<bool(const std::string&)> seen_enough)
      : frames_(std::move(frames)), seen_enough_(std::move(seen_enough)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HandMadeRemote() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    // received() may have joined already, and joining a thread twice throws.
    if (thread_.joinable()) thread_.join();
  }
  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // What the bridge sent after the handshake, once it hung up.
  std::string received() {
    // The join is what makes `received_` readable here, since serve() fills it on the other
    // thread. Call this only when the bridge is going to hang up, or it blocks.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    beast::error_code error;
    websocket::stream<tcp::socket> socket(context_);
    acceptor_.accept(socket.next_layer(), error);
    if (error) return;
    timeval limit{5, 0};
    setsockopt(socket.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket.accept(error);
    if (error) return;
    // Beast does the handshake only. From here on the bytes bypass it, so malformed frames can be
    // sent and masks stay visible in what is received.
    auto& raw = socket.next_layer();
    boost::asio::write(raw, boost::asio::buffer(frames_), error);
    char bytes[65536];
    bool answered = false;
    while (!error) {
      auto read = raw.read_some(boost::asio::buffer(bytes), error);
      // A failed read returns 0 bytes, so this adds nothing on the last round.
      received_.append(bytes, read);
      if (!answered && seen_enough_(received_)) {
        answered = true;
        // An unmasked close frame with no payload. The length argument is needed because its
        // second byte is zero. The loop then goes on until the bridge's hang-up sets `error`.
        boost::asio::write(raw, boost::asio::buffer(std::string("\x88\x00", 2)), error);
      }
    }
  }

  std::string frames_;
  std::function<bool(const std::string&)> seen_enough_;
  std::string received_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_{context_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

// A frame as a peer writes it; masked as a client's when `mask` is given.
std::string frame_bytes(std::uint8_t first, const std::string& payload,
                        const unsigned char* mask = nullptr) {
  std::string bytes(1, static_cast<char>(first));
  // Holds only for payloads up to 125 bytes, as 126 and 127 announce a longer length field. "one"
  // gives 0x83 with a mask and 0x03 without.
  bytes += static_cast<char>((mask ? 0x80 : 0) | payload.size());
  if (mask) bytes.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    bytes += static_cast<char>(mask ? payload[i] ^ mask[i % 4] : payload[i]);
  return bytes;
}

TEST(ChatSocket, FramesArrivingTogetherGoOnInOrderAsTheyWere) {
  // Each masked frame is 2 header bytes, 4 mask bytes and its payload, so the page's four frames
  // come to 9 + 9 + 9 + 8 = 35 bytes.
  const unsigned char mask[4] = {9, 8, 7, 6};
  // From the page, in one write: a text, a binary and a text in two fragments.
  auto page_frames = frame_bytes(0x81, "one", mask) + frame_bytes(0x82, "two", mask) +
                     frame_bytes(0x01, "thr", mask) + frame_bytes(0x80, "ee", mask);
  // 0x01 opens a text message without the final bit and 0x80 is its last continuation, so the page
  // reads "tr" and "es" as one "tres".
  auto remote_frames = frame_bytes(0x81, "uno") + frame_bytes(0x82, "dos") +
                       frame_bytes(0x01, "tr") + frame_bytes(0x80, "es");
  // The predicate runs on the remote's thread and refers to `page_frames`, which is declared
  // earlier and so outlives it.
  HandMadeRemote remote(remote_frames, [&](const std::string& received) {
    return received.size() > page_frames.size();  // the page's frames and the close after them
  });
  RelayServer server(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()));
  PageSocket page(server.port());
  ASSERT_FALSE(page.error) << page.error.message();
  EXPECT_EQ(page.read(), "uno");
  EXPECT_TRUE(page.socket.got_text());
  EXPECT_EQ(page.read(), "dos");
  EXPECT_TRUE(page.socket.got_binary());
  EXPECT_EQ(page.read(), "tres");
  EXPECT_TRUE(page.socket.got_text());

  // Written beneath the WebSocket stream, which would otherwise frame and mask these bytes a
  // second time.
  boost::asio::write(page.socket.next_layer(), boost::asio::buffer(page_frames));
  page.socket.close(websocket::close_code::normal);
  auto received = remote.received();
  // The page's frames went on byte for byte, its own masks included, then a close without code.
  ASSERT_GE(received.size(), page_frames.size() + 6);
  EXPECT_EQ(received.substr(0, page_frames.size()), page_frames);
  EXPECT_EQ(received.substr(page_frames.size(), 2), std::string("\x88\x80", 2));
}

// 0xc1 is the text byte 0x81 plus 0x40, a bit that must be zero unless an extension was agreed on.
// The two ends learn different things: the page sees a plain close, the remote gets the code.
TEST(ChatSocket, AProtocolViolationByTheRemoteEndsTheBridge) {
  // A text frame with a reserved bit set.
  HandMadeRemote remote(frame_bytes(0xc1, "x"),
                        [](const std::string& received) { return received.size() >= 8; });
  RelayServer server(RemoteTarget{remote.base_url(), std::nullopt},
                     build_http_client(test::client_settings()));
  PageSocket page(server.port());
  ASSERT_FALSE(page.error) << page.error.message();
  EXPECT_EQ(page.read(), "");
  EXPECT_EQ(page.error, websocket::error::closed);
  EXPECT_EQ(page.socket.reason().code, websocket::close_code::none);
  // The remote was told why, in a masked close with the protocol-error code.
  auto received = remote.received();
  // 2 header bytes, 4 mask bytes and a 2-byte code; 0x82 below is the mask bit plus that length of
  // 2.
  ASSERT_EQ(received.size(), 8u);
  EXPECT_EQ(received.substr(0, 2), std::string("\x88\x82", 2));
  // Bytes 2 and 3 are the mask for the code in bytes 6 and 7, high byte first: 0x03 and 0xea make
  // 1002. The & 0xff drops the sign bits of a negative char.
  auto code = ((received[2] ^ received[6]) & 0xff) << 8 | ((received[3] ^ received[7]) & 0xff);
  EXPECT_EQ(code, 1002);
}

// Up to `size` bytes straight from the socket, waiting at most two seconds.
std::string read_raw(tcp::socket& socket, std::size_t size) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{socket.native_handle(), POLLIN, 0};
    // Short waits let the loop look at the deadline again; a time-out or an interrupted poll just
    // goes round.
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[256];
    // Never asks for more than is still missing, so later bytes stay in the socket.
    auto got = recv(socket.native_handle(), chunk, std::min(sizeof chunk, size - bytes.size()), 0);
    // On a close or an error the caller gets a shorter string, which then fails its comparison.
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

TEST(ChatSocket, PingsAreAnsweredWhileTheOtherDirectionIsIdle) {
  FakeRemote remote;
  SocketScript script;
  script.ping_on_open = "from remote";
  remote.script_socket(script);
  auto server = bridge_to(remote);
  PageSocket page(server.port());
  ASSERT_FALSE(page.error) << page.error.message();
  // The page neither reads nor writes up to this point, so the pong has to come from the bridge
  // itself.
  EXPECT_TRUE(remote.wait_for_sockets([](const std::vector<SocketRecord>& sockets) {
    return !sockets.empty() && sockets.back().pongs == std::vector<std::string>{"from remote"};
  }));

  // Nothing else is on its way to the page, so the next bytes it gets are the pong.
  page.socket.ping("from page");
  // 11 is a 2-byte header plus the 9 characters. 0x8a is a final pong and 0x09 its unmasked
  // length. page.read() would swallow the pong and wait for a message. The literal is split
  // because "\x09f" would be read as one longer escape.
  EXPECT_EQ(read_raw(beast::get_lowest_layer(page.socket).socket(), 11),
            std::string("\x8a\x09") + "from page");
  EXPECT_TRUE(remote.sockets().back().pings.empty());
}

TEST(ChatSocket, LargeMessagesArriveIntactBothWays) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  PageSocket page(server.port());
  ASSERT_FALSE(page.error) << page.error.message();
  // The growing number shifts the two- and three-byte UTF-8 sequences, so reads can end in the
  // middle of a character without that making the text invalid.
  std::string text;
  while (text.size() < 5 * 1024 * 1024)
    text += "\xd0\x9b\xd0\x9c-2 \xe2\x82\xac " + std::to_string(text.size());
  std::string binary(5 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, so losing or swapping blocks of a power-of-two size would
  // show: 0, 131, 11 and so on.
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>(i * 131 % 251);
  page.socket.auto_fragment(false);  // one frame, larger than any read
  for (bool is_text : {true, false}) {
    const auto& message = is_text ? text : binary;
    beast::get_lowest_layer(page.socket).expires_after(std::chrono::seconds(20));
    page.socket.text(is_text);
    page.socket.write(boost::asio::buffer(message));
    auto echoed = page.read();
    ASSERT_FALSE(page.error) << page.error.message();
    EXPECT_EQ(page.socket.got_text(), is_text);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of data.
    EXPECT_TRUE(echoed == message) << "size " << echoed.size();
  }
}

TEST(ChatSocket, NonUpgradeRequestsAreRefused) {
  FakeRemote remote;
  auto server = bridge_to(remote);
  // A plain GET without upgrade headers has to be turned down with a 4xx before the remote is
  // contacted.
  auto reply = test::http_request(server.port(), "GET", "/api/chat.ws");
  EXPECT_GE(reply.status, 400);
  EXPECT_LT(reply.status, 500);
  EXPECT_TRUE(remote.sockets().empty());
}

}  // namespace
}  // namespace nivo
