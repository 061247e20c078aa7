// Several service instances on one database: what one of them changes
// reaches the chat sockets and the site of the others.
#include <thread>

#include "service/change_feed.h"
#include "service/chat_store.h"
#include "service/media_store.h"
#include "service/postgres_change_relay.h"
#include "service/schema.h"
#include "service_fixture.h"
#include "socket_client.h"

namespace nivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two instances, "A" and "B", on one PostgreSQL database and one media folder.
class TwoInstancesTest : public ServiceTest {
 protected:
  // The skip comes before the base SetUp, so no first instance is started on SQLite. Both
  // instances get the same database url and site folder but separate data folders. Port 0 lets the
  // system choose a free port, which is why the tests ask each instance for its port().
  void SetUp() override {
    SKIP_ON_SQLITE("instances share the database only there");
    ServiceTest::SetUp();
    service::ServeOptions options;
    options.data_dir = dir_.path() / "data-b";
    options.database = database_.url();
    options.listen = "127.0.0.1:0";
    options.site_dir = site_dir_;
    auto started = service::ServiceInstance::start(options, 2);
    ASSERT_TRUE(started.ok()) << started.error();
    other_ = std::move(started.value());
  }

  // Index 0 is the instance the base fixture started; any other value gives the one started here,
  // so 1 - which names the opposite side.
  service::ServiceInstance& instance(int which) { return which == 0 ? *instance_ : *other_; }
  // The status is checked with EXPECT, so a refused login is reported but the client is still
  // returned and the test goes on with it.
  ServiceClient signed_in_at(int which, const std::string& name, const std::string& password) {
    ServiceClient c(instance(which).port());
    EXPECT_EQ(c.login(name, password).status, 200);
    return c;
  }

  // Empty until SetUp has succeeded. As a member of the derived fixture it is destroyed before the
  // members it inherits, so this instance goes before the database object it was started on.
  std::unique_ptr<service::ServiceInstance> other_;
};

TEST_F(TwoInstancesTest, ChatChangesReachSocketsOnBothInstances) {
  // Runs the same steps in both directions: with from = 0 the admin posts on A and ivanov listens
  // on B, with from = 1 the roles of the instances swap.
  for (int from : {0, 1}) {
    SCOPED_TRACE(from == 0 ? "posted on A" : "posted on B");
    ServiceClient boss = signed_in_at(from, "admin", kAdminPassword);
    ServiceClient ivanov = signed_in_at(1 - from, "ivanov", kDriverPassword);
    SocketClient here(instance(from).port(), boss.cookie());
    SocketClient there(instance(1 - from).port(), ivanov.cookie());
    // Both sockets must have joined before anything is posted. Otherwise the post could come
    // before a socket is there to receive it, and the wait for its frame would prove nothing.
    ASSERT_FALSE(here.wait_joined().is_null());
    ASSERT_FALSE(there.wait_joined().is_null());

    // The instance number makes the text differ between the two rounds, so a message of the first
    // cannot pass for one of the second.
    std::string text = "с другого экземпляра " + std::to_string(from);
    auto posted = boss.call("POST", "/api/chat.php", json{{"body", text}});
    ASSERT_EQ(posted.status, 200) << posted.raw.body;
    std::int64_t id = posted.body["message"]["id"];
    // The whole message object of each frame is compared with the one in the POST reply, so the
    // instance that reads the row must build the same fields as the one that wrote it.
    for (SocketClient* socket : {&here, &there}) {
      json frame = socket->next_of("message");
      ASSERT_TRUE(frame.is_object());
      EXPECT_EQ(frame["message"], posted.body["message"]) << "the same message, read by id";
    }

    // Edit, delete and clear follow in this order because the first two need the posted row, and
    // each change is awaited on the far socket before the next is made.
    ASSERT_EQ(boss.call("PATCH", "/api/chat.php", json{{"id", id}, {"body", text + "!"}}).status,
              200);
    EXPECT_EQ(there.next_of("edit")["message"]["body"], text + "!");
    ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"id", id}}).status, 200);
    EXPECT_EQ(there.next_of("delete")["id"], id);
    ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"all", true}}).status, 200);
    EXPECT_TRUE(there.next_of("clear").is_object());
    // size() counts the fields of the frame. It is 0 for a null value, so this also fails when no
    // frame came.
    EXPECT_EQ(here.next_of("clear").size(), 1u) << "and on the instance that made it, once";
  }
}

TEST_F(TwoInstancesTest, TypingOnOneInstanceShowsOnTheOther) {
  ServiceClient boss = signed_in_at(0, "admin", kAdminPassword);
  ServiceClient ivanov = signed_in_at(1, "ivanov", kDriverPassword);
  SocketClient boss_socket(instance(0).port(), boss.cookie());
  SocketClient ivanov_socket(instance(1).port(), ivanov.cookie());
  ASSERT_FALSE(boss_socket.wait_joined().is_null());
  ASSERT_FALSE(ivanov_socket.wait_joined().is_null());

  ivanov_socket.send(R"({"type":"typing","active":true})");
  // The expected list holds exactly one object, {"name": "ivanov"}; after the stop it must be
  // empty again.
  ASSERT_FALSE(boss_socket.next_typing(json::array({{{"name", "ivanov"}}})).is_null());
  ivanov_socket.send(R"({"type":"typing","active":false})");
  ASSERT_FALSE(boss_socket.next_typing(json::array()).is_null());

  // A typer whose socket goes away stops showing at once, not after the quiet.
  ivanov_socket.send(R"({"type":"typing","active":true})");
  // The typer has to be shown again first, so that the empty list awaited next can only result
  // from the logout.
  ASSERT_FALSE(boss_socket.next_typing(json::array({{{"name", "ivanov"}}})).is_null());
  ASSERT_EQ(ivanov.call("POST", "/api/logout.php").status, 200);
  // No "active": false was sent this time. The 2 s limit is what makes a late disappearance fail.
  ASSERT_FALSE(boss_socket.next_typing(json::array(), 2s).is_null());
}

TEST_F(TwoInstancesTest, AnEndedSessionClosesItsSocketsOnEveryInstance) {
  ServiceClient ivanov = signed_in_at(0, "ivanov", kDriverPassword);
  // The session was opened on A, yet its cookie is enough to join on B, since sessions are looked
  // up in the shared database.
  SocketClient there(instance(1).port(), ivanov.cookie());
  ASSERT_FALSE(there.wait_joined().is_null());
  ASSERT_EQ(ivanov.call("POST", "/api/logout.php").status, 200);
  // The logout went to A, so B has to learn of it to close this socket. Codes from 4000 to 4999
  // are left to applications by the WebSocket protocol.
  EXPECT_EQ(there.wait_closed(), 4401);
  ServiceClient on_b(instance(1).port());
  on_b.set_cookie(ivanov.cookie());
  // value() falls back to null when "user" is missing, so a missing and a null user both count as
  // signed out.
  EXPECT_EQ(on_b.call("GET", "/api/me.php").body.value("user", json()), json())
      << "the session is gone for both";
}

TEST_F(TwoInstancesTest, ASheetSavedOnOneIsServedByBoth) {
  ServiceClient boss = signed_in_at(0, "admin", kAdminPassword);
  json draft = boss.call("GET", "/api/schedules.php?id=weekdays-203").body["schedule"];
  // The new time goes into the table only and the old events are erased from the draft. The 05:57
  // read back from events[1] therefore has to be worked out by the service from the table.
  draft["table"]["rows"][0]["cells"][3] = {{"time", "05:57"}};
  draft.erase("events");
  ASSERT_EQ(boss.call("POST", "/api/schedules.php", draft).status, 200);

  // Parsing runs without exceptions: a body that is not JSON gives a value that is no object, and
  // the result is "". The polling below can then simply try again.
  auto served_time = [](std::uint16_t port) {
    json sheet =
        json::parse(http_request(port, "GET", "/data/weekdays/203.json").body, nullptr, false);
    return sheet.is_object() ? sheet["events"][1].value("t", "") : "";
  };
  // The instance that saved must serve the new time as soon as the POST has returned; only the
  // other one is given time to catch up.
  EXPECT_EQ(served_time(instance(0).port()), "05:57");
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (served_time(instance(1).port()) != "05:57" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  // Asks once more after the loop, so running out of the 5 s shows up as a failed comparison with
  // the time actually served.
  EXPECT_EQ(served_time(instance(1).port()), "05:57");
}

TEST_F(TwoInstancesTest, ChangesMadeWhileAnInstanceWasNotListeningStillReachIt) {
  ServiceClient boss = signed_in_at(0, "admin", kAdminPassword);
  ServiceClient ivanov = signed_in_at(1, "ivanov", kDriverPassword);
  SocketClient there(instance(1).port(), ivanov.cookie());
  ASSERT_FALSE(there.wait_joined().is_null());

  // The listeners lose their connections and cannot make new ones, while the
  // instances' own connections stay: the NOTIFY goes nowhere.
  ASSERT_TRUE(database_.allow_connections(false));
  const char* listener = service::PostgresChangeRelay::kListenerApplicationName;
  // Cutting comes after new connections are forbidden. The other way round, a listener could
  // reconnect in between and hear the notification after all.
  ASSERT_TRUE(database_.cut_connections_of(listener));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Connections may take a moment to end after being cut, and posting before they are gone could
  // still reach a listener.
  while (!database_.none_left_of(listener) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(database_.none_left_of(listener));
  auto posted = boss.call("POST", "/api/chat.php", json{{"body", "пока никто не слушал"}});
  ASSERT_EQ(posted.status, 200) << posted.raw.body;
  // Keeps the listeners shut out for a while after the post, so the message is already old news
  // when they get back.
  std::this_thread::sleep_for(1500ms);

  ASSERT_TRUE(database_.allow_connections(true));
  // The 10 s leave room for the listener to connect again and for the missed row to be read and
  // sent.
  json frame = there.next_of("message", 10s);
  ASSERT_TRUE(frame.is_object()) << "read from the rows once listening again";
  EXPECT_EQ(frame["message"]["body"], "пока никто не слушал");
}

// Two stores on two connections take turns at writing and counting, so a total remembered by one
// store would be wrong as soon as the other writes. The counts go 2 after a post through each, 1
// after the first message is removed, 0 after the clear.
TEST(ChatTotals, EveryConnectionCountsTheSameMessages) {
  TempDir dir;
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  auto first = service::open_data(dir.path(), database.url());
  auto second = service::open_data(dir.path(), database.url());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  service::ChatStore one(*first.value());
  service::ChatStore two(*second.value());
  service::SessionUser author;
  author.id = 1;
  author.name = "admin";
  auto posted = one.post(author, service::NewMessage{"раз", "", "", "", ""});
  ASSERT_TRUE(posted);
  ASSERT_TRUE(two.post(author, service::NewMessage{"два", "", "", "", ""}));
  EXPECT_EQ(two.list_after(0).total, 2);
  ASSERT_TRUE(two.remove(posted->id));
  // The removal was made through the other store.
  EXPECT_EQ(one.list_after(0).total, 1);
  two.clear();
  EXPECT_EQ(one.total(), 0);
}

TEST(Migration, InstancesStartingTogetherBothMigrate) {
  SKIP_ON_SQLITE("the lock is PostgreSQL's");
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  // Each thread writes only its own slot. The vector has its full size before the threads start,
  // so the references stay valid, and it is read only after all are joined.
  std::vector<std::string> errors(4);
  std::vector<std::thread> starts;
  for (auto& error : errors)
    starts.emplace_back([&database, &error] {
      // All four threads open the same new database at once, so they compete to migrate it.
      auto opened = service::open_data(fs::temp_directory_path(), database.url());
      if (!opened) error = opened.error();
    });
  for (auto& start : starts)
    start.join();
  for (const auto& error : errors)
    EXPECT_EQ(error, "");
}

TEST(SharedMediaFolder, LeftoversOfOtherInstancesUploadsUnderWayStay) {
  TempDir dir;
  service::MediaStore media(dir.path() / "media");
  // The first call makes the folder ready, since files are written into it next.
  ASSERT_TRUE(media.prepare({}));
  // Each set has one upload path and one finished name. The names must differ from call to call,
  // or the old set would overwrite the young one.
  std::vector<fs::path> young = {media.temporary_path(), media.dir() / media.final_name("jpg")};
  std::vector<fs::path> old = {media.temporary_path(), media.dir() / media.final_name("jpg")};
  for (const auto& path : young)
    write_file(path, "x");
  for (const auto& path : old) {
    write_file(path, "x");
    // Two hours back against the one hour passed to prepare() below: these are past the age limit,
    // while the files just written are well within it.
    fs::last_write_time(path, fs::file_time_type::clock::now() - 2h);
  }
  ASSERT_TRUE(media.prepare({}, 1h));
  for (const auto& path : young)
    EXPECT_TRUE(fs::exists(path)) << path;
  for (const auto& path : old)
    EXPECT_FALSE(fs::exists(path)) << path;
  ASSERT_TRUE(media.prepare({}));
  for (const auto& path : young)
    EXPECT_FALSE(fs::exists(path)) << "alone with its folder, nothing is spared";
}

}  // namespace
}  // namespace nivo::test
