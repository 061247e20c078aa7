// The chat socket, reached through the desktop program's relay as the pages
// reach it: frames fan out, typing shows and expires, junk is ignored.
#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "service_fixture.h"
#include "support/program_process.h"

namespace nivo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// One page's socket: connects with the user's cookie and reads frames with a
// time limit.
class SocketClient {
 public:
  SocketClient(std::uint16_t port, const std::string& cookie, const std::string& origin = "") {
    asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    socket_.next_layer().connect(target);
    socket_.set_option(
        websocket::stream_base::decorator([cookie, origin](websocket::request_type& r) {
          r.set(beast::http::field::cookie, cookie);
          if (!origin.empty()) r.set(beast::http::field::origin, origin);
        }));
    socket_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/api/chat.ws", error_);
  }

  bool open() const { return !error_; }
  int handshake_status() const { return static_cast<int>(response_.result_int()); }

  void send(const std::string& text, bool binary = false) {
    socket_.binary(binary);
    socket_.write(asio::buffer(text));
  }

  // The next frame, or null after `limit`.
  json next(std::chrono::milliseconds limit = 5s) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code error;
    socket_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      done = true;
      error = e;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      socket_.next_layer().cancel();
      io_.restart();
      io_.run();
      return nullptr;
    }
    if (error) return nullptr;
    return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }

  // The relay opens the service's socket after answering the page's; a typing
  // frame coming back proves the whole path is joined.
  // Returns the typing list this socket received for its own typing.
  json wait_joined() {
    send(R"({"type":"typing","active":true})");
    json own = next_of("typing");
    send(R"({"type":"typing","active":false})");
    next_of("typing");
    return own.is_null() ? nullptr : own["users"];
  }

  // Skips typing frames until one lists exactly `users`.
  json next_typing(const json& users, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      json frame = next_of("typing", std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()));
      if (frame.is_null()) break;
      if (frame["users"] == users) return frame;
    }
    return nullptr;
  }

  // Skips frames until one of `type` arrives.
  json next_of(const std::string& type, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      json frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (frame.is_null()) break;
      if (frame.value("type", "") == type) return frame;
    }
    return nullptr;
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> socket_{io_};
  websocket::response_type response_;
  beast::error_code error_;
};

class RelayedSocketTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    program_ = std::make_unique<ProgramProcess>(
        std::map<std::string, std::string>{{"NIVO_HEADLESS", "1"},
                                           {"NIVO_DATA_DIR", (dir_.path() / "program").string()},
                                           {"NIVO_REMOTE_API", instance_->origin()}});
    std::string origin = program_->first_line();
    ASSERT_FALSE(origin.empty()) << program_->standard_error();
    program_port_ = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  }

  std::unique_ptr<ProgramProcess> program_;
  std::uint16_t program_port_ = 0;
};

TEST_F(RelayedSocketTest, AMessagePostedByOneReachesTheOther) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  SocketClient ivanov_socket(program_port_, ivanov.cookie());
  SocketClient boss_socket(program_port_, boss.cookie());
  ASSERT_FALSE(ivanov_socket.wait_joined().is_null());
  ASSERT_FALSE(boss_socket.wait_joined().is_null());

  ServiceClient relayed(program_port_);
  relayed.set_cookie(ivanov.cookie());
  auto posted = relayed.call("POST", "/api/chat.php", json{{"body", "через ретранслятор"}});
  ASSERT_EQ(posted.status, 200) << posted.raw.body;

  json frame = boss_socket.next_of("message");
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["message"]["body"], "через ретранслятор");
  EXPECT_EQ(frame["message"]["name"], "ivanov");
  EXPECT_EQ(ivanov_socket.next_of("message")["message"]["id"], posted.body["message"]["id"])
      << "the author gets his own message too";

  auto edited = boss.call("POST", "/api/chat.php", json{{"body", "ответ"}});
  boss.call("DELETE", "/api/chat.php", json{{"id", edited.body["message"]["id"]}});
  EXPECT_EQ(ivanov_socket.next_of("delete")["id"], edited.body["message"]["id"]);
  boss.call("DELETE", "/api/chat.php", json{{"all", true}});
  EXPECT_FALSE(ivanov_socket.next_of("clear").is_null());
}

TEST_F(RelayedSocketTest, TypingShowsToOthersAndExpiresWhenTheTyperGoesQuiet) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  SocketClient ivanov_socket(program_port_, ivanov.cookie());
  EXPECT_EQ(ivanov_socket.wait_joined(), json::array()) << "nobody sees himself typing";
  // Joined only now, so no list of ivanov's own typing is still on its way.
  SocketClient boss_socket(program_port_, boss.cookie());
  EXPECT_EQ(boss_socket.wait_joined(), json::array());
  const json ivanov_typing = json::array({{{"name", "ivanov"}}});

  ivanov_socket.send(R"({"type":"typing","active":true})");
  ASSERT_FALSE(boss_socket.next_typing(ivanov_typing).is_null());
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(boss_socket.next_typing(json::array(), 8s).is_null()) << "a quiet typer expires";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s) << "expired, not dropped at once";

  ivanov_socket.send(R"({"type":"typing","active":true})");
  ASSERT_FALSE(boss_socket.next_typing(ivanov_typing).is_null());
  start = std::chrono::steady_clock::now();
  ivanov_socket.send(R"({"type":"typing","active":false})");
  ASSERT_FALSE(boss_socket.next_typing(json::array(), 2s).is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a stop ends it at once";
}

TEST_F(RelayedSocketTest, JunkFramesAreIgnoredAndTheSocketStays) {
  ServiceClient ivanov = driver();
  SocketClient socket(program_port_, ivanov.cookie());
  ASSERT_FALSE(socket.wait_joined().is_null());
  socket.send("not json");
  socket.send("\x01\x02\xff", true);
  socket.send(R"({"type":"message","message":{"body":"forged"}})");
  socket.send(R"({"type":"typing","active":"yes"})");
  socket.send("[1,2,3]");
  ivanov.call("POST", "/api/chat.php", json{{"body", "после мусора"}});
  json frame = socket.next_of("message");
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["message"]["body"], "после мусора");
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php").body["total"], 1) << "frames never post";
}

TEST_F(ServiceTest, SocketsNeedASessionAndTheServicesOwnOrigin) {
  SocketClient anonymous(instance_->port(), "nivo_session=forged");
  EXPECT_FALSE(anonymous.open());
  EXPECT_EQ(anonymous.handshake_status(), 401);
  ServiceClient ivanov = driver();
  SocketClient foreign(instance_->port(), ivanov.cookie(), "https://evil.example");
  EXPECT_FALSE(foreign.open());
  EXPECT_EQ(foreign.handshake_status(), 403);
  SocketClient own(instance_->port(), ivanov.cookie(),
                   "http://127.0.0.1:" + std::to_string(instance_->port()));
  EXPECT_TRUE(own.open());
}

TEST_F(ServiceTest, ASocketThatNeverReadsIsDroppedOnceItsQueueIsFull) {
  ServiceClient ivanov = driver();
  SocketClient stalled(instance_->port(), ivanov.cookie());
  SocketClient reader(instance_->port(), ivanov.cookie());
  ASSERT_FALSE(reader.wait_joined().is_null());
  ASSERT_EQ(instance_->hub().peer_count(), 2u);
  // The reader takes every frame as it comes, so only the stalled socket,
  // which reads nothing at all, can fill its queue however slow the machine.
  const json big = {{"type", "message"}, {"message", {{"body", std::string(4000, 'x')}}}};
  for (int i = 0; i < 4000 && instance_->hub().peer_count() == 2; ++i) {
    instance_->hub().broadcast(big);
    ASSERT_TRUE(reader.next_of("message", 10s).is_object()) << "the reader fell behind at " << i;
  }
  for (int i = 0; i < 100 && instance_->hub().peer_count() != 1; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(instance_->hub().peer_count(), 1u) << "the stalled socket is dropped";
  ivanov.call("POST", "/api/chat.php", json{{"body", "дальше"}});
  json frame;
  for (int i = 0; i < 5000 && (frame = reader.next_of("message", 10s)).is_object(); ++i)
    if (frame["message"].value("body", "") == "дальше") break;
  ASSERT_TRUE(frame.is_object()) << "the others are still served";
  EXPECT_EQ(frame["message"].value("body", ""), "дальше");
}

}  // namespace
}  // namespace nivo::test
