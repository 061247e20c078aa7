// The chat socket, reached through the desktop program's relay as the pages
// reach it: frames fan out, typing shows and expires, junk is ignored.
#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <thread>

#include "service_fixture.h"
#include "socket_client.h"
#include "support/program_process.h"

namespace nivo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// Runs the desktop program in front of the service, so clients given program_port_ pass through
// its relay, while those made by driver() and admin() sign in at the service itself.
class RelayedSocketTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Must come first: it provides dir_ and instance_, and the program is started with the
    // service's origin as its remote address.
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
  // Both sockets must have joined before anything is posted, or the message could go out while one
  // of them is not yet listening.
  ASSERT_FALSE(ivanov_socket.wait_joined().is_null());
  ASSERT_FALSE(boss_socket.wait_joined().is_null());

  // Posts through the relay with the session opened at the service directly, so this covers the
  // relay's plain HTTP path as well as its sockets.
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

  // Despite the variable's name this is a second new message. Its own frame reaches ivanov before
  // the delete frame, and next_of has to pass over it.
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
  // The brace layers are the list of elements, one object and its single name/value pair, giving
  // [{"name":"ivanov"}].
  const json ivanov_typing = json::array({{{"name", "ivanov"}}});

  ivanov_socket.send(R"({"type":"typing","active":true})");
  ASSERT_FALSE(boss_socket.next_typing(ivanov_typing).is_null());
  // The clock starts when the other side sees the typing, so the wait measured is the one a reader
  // would notice. Expiry must fall between 3 and 8 seconds.
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(boss_socket.next_typing(json::array(), 8s).is_null()) << "a quiet typer expires";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s) << "expired, not dropped at once";

  ivanov_socket.send(R"({"type":"typing","active":true})");
  ASSERT_FALSE(boss_socket.next_typing(ivanov_typing).is_null());
  start = std::chrono::steady_clock::now();
  // The 2-second limit lies below the 3 seconds that expiry needs at least, so an empty list
  // arriving in time can only come from the explicit stop.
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
  // The shape is that of a real broadcast. If the service passed it on, "forged" would be the
  // first message read below instead of the posted text.
  socket.send(R"({"type":"message","message":{"body":"forged"}})");
  // Valid JSON of a known type, but active is a string where a boolean belongs.
  socket.send(R"({"type":"typing","active":"yes"})");
  socket.send("[1,2,3]");
  ivanov.call("POST", "/api/chat.php", json{{"body", "после мусора"}});
  json frame = socket.next_of("message");
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["message"]["body"], "после мусора");
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php").body["total"], 1) << "frames never post";
}

// Connects to the service directly. The forged cookie fails with 401; a good session with another
// site's origin fails with 403, which stops a foreign page from using the browser's cookie to open
// the chat.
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
  // Deliberately never calls wait_joined or any other read, since reading would drain the queue
  // this test needs to fill.
  SocketClient stalled(instance_->port(), ivanov.cookie());
  SocketClient reader(instance_->port(), ivanov.cookie());
  ASSERT_FALSE(reader.wait_joined().is_null());
  ASSERT_EQ(instance_->hub().peer_count(), 2u);
  // The reader takes every frame as it comes, so only the stalled socket,
  // which reads nothing at all, can fill its queue however slow the machine.
  const json big = {{"type", "message"}, {"message", {{"body", std::string(4000, 'x')}}}};
  // Broadcasting through the hub skips HTTP and stores no messages. Many frames may be needed
  // because the system's socket buffers take some before the service's own queue grows; the loop
  // ends as soon as the peer count changes.
  for (int i = 0; i < 4000 && instance_->hub().peer_count() == 2; ++i) {
    instance_->hub().broadcast(big);
    ASSERT_TRUE(reader.next_of("message", 10s).is_object()) << "the reader fell behind at " << i;
  }
  // Gives the hub up to 100 × 20 ms to settle at one peer before the count is checked.
  for (int i = 0; i < 100 && instance_->hub().peer_count() != 1; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(instance_->hub().peer_count(), 1u) << "the stalled socket is dropped";
  ivanov.call("POST", "/api/chat.php", json{{"body", "дальше"}});
  json frame;
  // Skips any large frames still waiting until the posted text appears. A read that fails gives
  // something other than an object, which ends the loop and fails the assertion after it.
  for (int i = 0; i < 5000 && (frame = reader.next_of("message", 10s)).is_object(); ++i)
    if (frame["message"].value("body", "") == "дальше") break;
  ASSERT_TRUE(frame.is_object()) << "the others are still served";
  EXPECT_EQ(frame["message"].value("body", ""), "дальше");
}

// How one way of ending a session leaves the two pages the user has open.
struct SessionEnd {
  const char* what;
  // Done through the first page's session.
  std::function<ApiReply(ServiceClient&, const std::string& name)> act;
  // True means the first page's socket must close; false means it must stay open and still receive
  // messages. The same holds for the second page below.
  bool first_closes;
  bool second_closes;
};

TEST_F(ServiceTest, SocketsCloseWithTheSessionsThatEnd) {
  // The WebSocket standard leaves codes 4000 to 4999 to applications, so a page can tell an ended
  // session from an ordinary disconnect.
  const int kSessionEnded = 4401;
  // Signing out ends only the session that asked. A password change keeps that session and ends
  // the user's other one. Deleting the account ends both.
  const std::vector<SessionEnd> cases = {
      {"sign-out",
       [](ServiceClient& c, const std::string&) { return c.call("POST", "/api/logout.php"); }, true,
       false},
      {"password change",
       [](ServiceClient& c, const std::string& name) {
         return c.call("PATCH", "/api/profile.php",
                       json{{"name", name},
                            {"current_password", kDriverPassword},
                            {"password", "Newpass12345"},
                            {"password2", "Newpass12345"}});
       },
       false, true},
      {"account deletion",
       [](ServiceClient& c, const std::string&) { return c.call("DELETE", "/api/profile.php"); },
       true, true},
  };
  ServiceClient boss = admin();
  SocketClient boss_socket(instance_->port(), boss.cookie());
  ASSERT_FALSE(boss_socket.wait_joined().is_null());
  int round = 0;
  for (const auto& end : cases) {
    SCOPED_TRACE(end.what);
    // Each round needs a fresh account, petrov1 to petrov3, because a round may change the
    // password or delete the user.
    std::string name = "petrov" + std::to_string(++round);
    ASSERT_TRUE(service::create_user(instance_->database(), name, kDriverPassword, false).ok());
    ServiceClient first = signed_in(name, kDriverPassword);
    ServiceClient second = signed_in(name, kDriverPassword);
    SocketClient first_socket(instance_->port(), first.cookie());
    SocketClient second_socket(instance_->port(), second.cookie());
    ASSERT_FALSE(first_socket.wait_joined().is_null());
    ASSERT_FALSE(second_socket.wait_joined().is_null());

    auto ended = end.act(first, name);
    ASSERT_EQ(ended.status, 200) << ended.raw.body;
    // The text differs per round, so a surviving socket cannot pass by reading an earlier round's
    // message. It is posted after the session ends, when only live sockets should still receive
    // it.
    std::string text = "после: " + std::string(end.what);
    ASSERT_EQ(boss.call("POST", "/api/chat.php", json{{"body", text}}).status, 200);

    for (auto [socket, closes] : {std::pair{&first_socket, end.first_closes},
                                  std::pair{&second_socket, end.second_closes}}) {
      if (closes) {
        EXPECT_EQ(socket->wait_closed(), kSessionEnded) << "an ended session hears nothing more";
      } else {
        json frame = socket->next_of("message");
        ASSERT_TRUE(frame.is_object()) << "a live session keeps its socket";
        EXPECT_EQ(frame["message"]["body"], text);
      }
    }
    // Reads exactly one message per round, which keeps this socket in step with the posts and
    // shows that another user's session is untouched.
    EXPECT_EQ(boss_socket.next_of("message")["message"]["body"], text);
  }
}

TEST_F(ServiceTest, ADeletedAccountsTypingNeverReachesOthers) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  SocketClient ivanov_socket(instance_->port(), ivanov.cookie());
  SocketClient boss_socket(instance_->port(), boss.cookie());
  ASSERT_FALSE(ivanov_socket.wait_joined().is_null());
  ASSERT_FALSE(boss_socket.wait_joined().is_null());
  ivanov_socket.send(R"({"type":"typing","active":true})");
  ASSERT_FALSE(boss_socket.next_typing(json::array({{{"name", "ivanov"}}})).is_null());

  ASSERT_EQ(ivanov.call("DELETE", "/api/profile.php").status, 200);
  // Well before the quiet typer would expire.
  EXPECT_FALSE(boss_socket.next_typing(json::array(), 2s).is_null());
  // The account's socket may be closed by now, so this uses try_send, whose result is ignored;
  // whether the frame goes out or not, nobody may see it.
  ivanov_socket.try_send(R"({"type":"typing","active":true})");
  ASSERT_EQ(boss.call("POST", "/api/chat.php", json{{"body", "после удаления"}}).status, 200);
  json frame;
  // The boss's message serves as an end mark: typing lists are read up to it, and each must be
  // empty, so a late reappearance of the deleted user would show.
  while ((frame = boss_socket.next()).is_object() && frame.value("type", "") != "message") {
    if (frame.value("type", "") == "typing") {
      EXPECT_EQ(frame["users"], json::array());
    }
  }
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["message"]["body"], "после удаления");
}

TEST_F(ServiceTest, ATypingFloodDropsNobodyButTheFlooder) {
  // What the page's own typing needs, with room to spare.
  const double kMostTypingListsPerSecond = 5;
  // The WebSocket standard's close code for breaking a policy.
  const int kPolicyViolation = 1008;
  ASSERT_TRUE(service::create_user(instance_->database(), "petrov", kDriverPassword, false).ok());
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  ServiceClient petrov = signed_in("petrov", kDriverPassword);
  SocketClient flooder(instance_->port(), ivanov.cookie());
  SocketClient boss_socket(instance_->port(), boss.cookie());
  SocketClient petrov_socket(instance_->port(), petrov.cookie());
  for (auto* socket : {&flooder, &boss_socket, &petrov_socket})
    ASSERT_FALSE(socket->wait_joined().is_null());

  // Each log is written by one reader thread and read by the test only after join(), so it needs
  // no lock.
  struct ReaderLog {
    int typing_frames = 0;
    json last_message;
    std::string why_ended;
    std::chrono::steady_clock::time_point finished;
  };
  ReaderLog boss_log, petrov_log;
  auto start = std::chrono::steady_clock::now();
  // Counts typing lists until a message arrives or reading fails. The last frame is kept in either
  // case, so an object in last_message means the reader survived to the end.
  auto read_until_message = [](SocketClient& socket, ReaderLog& log) {
    json frame;
    while ((frame = socket.next(20s)).is_object()) {
      if (frame.value("type", "") == "typing") ++log.typing_frames;
      if (frame.value("type", "") == "message") break;
    }
    log.last_message = frame;
    log.why_ended = socket.last_error();
    log.finished = std::chrono::steady_clock::now();
  };
  // Both readers must drain their sockets while the flood runs; otherwise their own queues could
  // fill and get them dropped for being slow.
  std::thread boss_reader(read_until_message, std::ref(boss_socket), std::ref(boss_log));
  std::thread petrov_reader(read_until_message, std::ref(petrov_socket), std::ref(petrov_log));

  // Alternates start and stop so that each frame changes the typing state, and breaks off once
  // sending fails because the flooder has been cut.
  for (int i = 0; i < 20000; ++i)
    if (!flooder.try_send(i % 2 ? R"({"type":"typing","active":false})"
                                : R"({"type":"typing","active":true})"))
      break;
  int flooder_closed = flooder.wait_closed();
  // Posted after the flooder is gone, so this message marks the end of the flood for both readers.
  // Its status is asserted only after the joins: an early return with a running std::thread would
  // end the whole test program.
  auto posted = boss.call("POST", "/api/chat.php", json{{"body", "после потока"}});
  boss_reader.join();
  petrov_reader.join();
  ASSERT_EQ(posted.status, 200);

  EXPECT_EQ(flooder_closed, kPolicyViolation) << "the flooder is the one dropped";
  for (auto* log : {&boss_log, &petrov_log}) {
    ASSERT_TRUE(log->last_message.is_object())
        << "a reader was dropped: " << log->why_ended << " after " << log->typing_frames
        << " typing frames";
    EXPECT_EQ(log->last_message["message"]["body"], "после потока");
    // The allowance grows with the time measured: a reader that finished after 3 seconds may have
    // seen at most 2 + 5 × 3 = 17 lists, however many frames were sent.
    double seconds = std::chrono::duration<double>(log->finished - start).count();
    EXPECT_LE(log->typing_frames, 2 + kMostTypingListsPerSecond * seconds)
        << "over " << seconds << " s";
  }
}

}  // namespace
}  // namespace nivo::test
