// A service killed in the middle of writes keeps every write it acknowledged.
#include <sqlite3.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "service_process.h"

namespace nivo::test {
namespace {

std::uint16_t port_of(const std::string& origin) {
  return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
}

// Two threads write, one chat messages and one plans, until the process is killed. A second
// process on the same data must then return whatever was answered with 200. Writes without an
// answer may be there or not.
TEST(ServiceDurability, AcknowledgedWritesSurviveSigkill) {
  TempDir dir;
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  std::string data = (dir.path() / "data").string();
  // One account may post only a burst of messages at once, so the 400 posts
  // before the kill come from several.
  const std::vector<std::string> posters = {"ivanov",  "petrov",   "sidorov", "orlov",
                                            "volkova", "sokolova", "popov",   "lebedev"};
  for (const auto& name : posters) {
    ServiceProcess add(with_database({"add-user", "--data", data, "--name", name}, database),
                       "Driverpass1\n");
    ASSERT_EQ(add.wait_exit(), 0);
  }
  // Port 0 lets the system choose a free port, so the address has to be read from the first line
  // the service prints.
  auto service = std::make_unique<ServiceProcess>(
      with_database({"serve", "--data", data, "--listen", "127.0.0.1:0"}, database));
  std::string origin = service->first_line();
  ASSERT_FALSE(origin.empty());
  std::uint16_t port = port_of(origin);
  std::vector<ServiceClient> chat_clients;
  for (const auto& name : posters) {
    chat_clients.emplace_back(port);
    ASSERT_EQ(chat_clients.back().login(name, "Driverpass1").status, 200);
  }
  // The planner thread gets its own client with a copied session cookie, so no client is used by
  // two threads.
  ServiceClient plan_client(port);
  plan_client.set_cookie(chat_clients.front().cookie());

  std::map<int, std::string> acknowledged;  // id → text
  // Stays -1 while no plan has been acknowledged. It is atomic because the planner writes it.
  std::atomic<int> plan_acknowledged{-1};
  std::atomic<bool> stop{false};
  // Each PUT stores a new plan for the same date and waits for its reply, so the acknowledged
  // number can only grow.
  std::thread planner([&] {
    for (int i = 0; i < 1000 && !stop; ++i) {
      json plan = {{"2026-12-15",
                    {{"id", "weekdays-" + std::to_string(i)}, {"exit", "203"}, {"route", "ЛМ-2"}}}};
      if (plan_client.call("PUT", "/api/plan.php", json{{"plan", plan}}).status == 200)
        plan_acknowledged = i;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    // Messages 0 to 399 are answered before the kill, 50 from each of the eight accounts, while
    // the planner may be in the middle of a write.
    if (i == 400) service->kill_now();
    std::string text = "сообщение " + std::to_string(i);
    auto reply =
        chat_clients[i % posters.size()].call("POST", "/api/chat.php", json{{"body", text}});
    if (reply.status == 200) acknowledged[reply.body["message"]["id"].get<int>()] = text;
    // Status 0 means that no reply came, so the service is gone and further posts are pointless.
    if (reply.status == 0) break;
  }
  stop = true;
  planner.join();
  // Holds only if each post before the kill was accepted. Without it, a service that refused
  // messages would pass the comparison below with little to compare.
  ASSERT_GE(acknowledged.size(), 400u);

  // The new process starts on the same data folder and database but may get another port, hence
  // the new origin and the new login.
  service = std::make_unique<ServiceProcess>(
      with_database({"serve", "--data", data, "--listen", "127.0.0.1:0"}, database));
  origin = service->first_line();
  ASSERT_FALSE(origin.empty());
  ServiceClient reader(port_of(origin));
  ASSERT_EQ(reader.login("ivanov", "Driverpass1").status, 200);

  // Read everything back in pages of at most 500.
  std::map<int, std::string> stored;
  // The last id of a page is where the next one starts, so ids must ascend within a page. An empty
  // page ends the loop.
  for (int after = 0;;) {
    auto page = reader.call("GET", "/api/chat.php?after=" + std::to_string(after)).body["messages"];
    if (page.empty()) break;
    for (const auto& m : page)
      stored[m["id"].get<int>()] = m["body"].get<std::string>();
    after = page.back()["id"].get<int>();
  }
  // A lost message shows as an empty text, which operator[] puts in for a missing id. Extra stored
  // messages are not an error.
  for (const auto& [id, text] : acknowledged)
    EXPECT_EQ(stored[id], text) << id;
  if (plan_acknowledged >= 0) {
    auto plan =
        reader.call("GET", "/api/plan.php").body["plan"]["2026-12-15"]["id"].get<std::string>();
    int saved = std::stoi(plan.substr(std::string("weekdays-").size()));
    // The saved plan may be newer than the last acknowledged one: with 57 acknowledged and 58
    // stored just before the kill, 58 is right and 56 would be a loss.
    EXPECT_GE(saved, plan_acknowledged.load()) << "an acknowledged plan was lost";
  }
  // The service goes first, so that the database file is opened here without it.
  service.reset();

  if (on_postgresql()) return;  // the server checks its own pages
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data/service.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  // The check returns a single row "ok" for a sound database. The statement is finalized before
  // the close, which would otherwise be refused as busy.
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

// Reads the first three fields of the Linux process entry: id, name and state. A missing entry
// fails the read and counts as not running, and so does a zombie, Z, which has ended but was not
// yet collected by its parent. The name must hold no space, or the state would be read from the
// wrong field.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return stat >> id >> name >> state && state != "Z";
}

std::vector<std::string> leftovers(const std::filesystem::path& media) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing media folder gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(media, error))
    if (entry.path().filename().string().starts_with(".upload-"))
      names.push_back(entry.path().filename().string());
  return names;
}

// PATH for the service with a stand-in ffmpeg that, like the real one under
// load, ignores SIGTERM and takes its time; restored when the test ends.
class SlowConverterOnPath {
 public:
  explicit SlowConverterOnPath(const std::filesystem::path& dir) : pid_file_(dir / "ffmpeg.pid") {
    std::filesystem::create_directories(dir);
    // An ignored signal stays ignored across exec, and exec keeps the process id, so the file
    // names the very process that sleeps. The id is written to a temporary file and then moved, so
    // a reader never sees half of it.
    write_file(dir / "ffmpeg", "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pid_file_.string() +
                                   ".tmp'\nmv '" + pid_file_.string() + ".tmp' '" +
                                   pid_file_.string() + "'\nexec sleep 300\n");
    std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (dir.string() + ":" + saved_).c_str(), 1);
  }
  ~SlowConverterOnPath() { setenv("PATH", saved_.c_str(), 1); }

  // The stand-in's process once it has started.
  pid_t started() const {
    // Waits up to 1000 times 20 ms, about 20 seconds, then gives -1, which the tests check before
    // using the id as a process.
    for (int wait = 0; wait < 1000; ++wait) {
      std::error_code error;
      if (std::filesystem::exists(pid_file_, error)) return std::atoi(read_file(pid_file_).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  std::filesystem::path pid_file_;
  std::string saved_;
};

// A one-second video made by the real ffmpeg, before a stand-in takes its place.
std::string small_video(const std::filesystem::path& dir) {
  // Returns an empty string when the conversion fails, so callers check for that before they
  // upload.
  std::string video = (dir / "in.mp4").string();
  if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                   "-c:v libx264 '" +
                   video + "'")
                      .c_str()) != 0)
    return "";
  return read_file(video);
}

const std::string kVideoBoundary = "nivoKillBoundary";

std::string video_form(const std::string& bytes) {
  const std::string& boundary = kVideoBoundary;
  // Each part opens with two hyphens and the boundary, and the last line also ends with two. The
  // boundary must be the one named in the request's Content-Type, hence the shared constant.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"height\"\r\n\r\n480\r\n--" +
         boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"in.mp4\"\r\n\r\n" + bytes +
         "\r\n--" + boundary + "--\r\n";
}

HttpReply upload_video(std::uint16_t port, const std::string& cookie, const std::string& bytes) {
  return http_request(
      port, "POST", "/api/chat_video.php",
      {{"Content-Type", "multipart/form-data; boundary=" + kVideoBoundary}, {"Cookie", cookie}},
      video_form(bytes));
}

// Returns nothing because the ASSERT macros leave a function with a plain return. The account must
// exist before a test logs in as ivanov.
void add_driver(const std::string& data, const TestDatabase& database) {
  ServiceProcess add(with_database({"add-user", "--data", data, "--name", "ivanov"}, database),
                     "Driverpass1\n");
  ASSERT_EQ(add.wait_exit(), 0);
}

// A kill leaves the service no chance to clean up, so the converter has to end by other means and
// the half-done files have to wait for the next start.
TEST(ServiceDurability, AConversionDiesWithTheServiceAndItsFilesGoAtTheNextStart) {
  TempDir dir;
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  std::string data = (dir.path() / "data").string();
  add_driver(data, database);
  std::string bytes = small_video(dir.path());
  ASSERT_FALSE(bytes.empty());

  // Comes after the video was made with the real converter and before the service starts with the
  // changed PATH.
  SlowConverterOnPath converter(dir.path() / "bin");
  auto service = std::make_unique<ServiceProcess>(
      with_database({"serve", "--data", data, "--listen", "127.0.0.1:0"}, database));
  std::string origin = service->first_line();
  ASSERT_FALSE(origin.empty());
  std::uint16_t port = port_of(origin);
  ServiceClient ivanov(port);
  ASSERT_EQ(ivanov.login("ivanov", "Driverpass1").status, 200);

  // The upload blocks until the service answers or the connection breaks, so it needs a thread of
  // its own.
  std::thread upload([&] { upload_video(port, ivanov.cookie(), bytes); });
  pid_t child = converter.started();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(running(child));
  service->kill_now();
  upload.join();
  // The end of the child may take a moment to show, so it gets up to 250 times 20 ms, 5 seconds.
  for (int wait = 0; wait < 250 && running(child); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The result is kept before the child is killed, so a failure is still reported and no sleeping
  // process is left behind.
  bool orphan = running(child);
  if (orphan) kill(child, SIGKILL);
  EXPECT_FALSE(orphan) << "the conversion outlived the service";

  std::filesystem::path media = dir.path() / "data" / "media";
  // Without a leftover here, the last check would pass even if the next start removed nothing.
  EXPECT_FALSE(leftovers(media).empty()) << "the upload was in the media folder";
  service = std::make_unique<ServiceProcess>(
      with_database({"serve", "--data", data, "--listen", "127.0.0.1:0"}, database));
  ASSERT_FALSE(service->first_line().empty());
  // The files must be gone by the time the first line is printed, as nothing waits in between.
  EXPECT_EQ(leftovers(media), std::vector<std::string>{});
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A page's chat socket, straight to the service; reads give up after 10 s.
class ChatSocket {
 public:
  ChatSocket(std::uint16_t port, const std::string& cookie) {
    socket_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, error_);
    timeval limit{10, 0};
    setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The session cookie has to be added to the upgrade request itself, before the handshake sends
    // it.
    socket_.set_option(websocket::stream_base::decorator(
        [cookie](websocket::request_type& r) { r.set(beast::http::field::cookie, cookie); }));
    if (!error_) socket_.handshake("127.0.0.1:" + std::to_string(port), "/api/chat.ws", error_);
  }
  bool open() const { return !error_; }

  // The close code the service ended the socket with; 0 without a close frame.
  int close_code() {
    // Messages that arrive ahead of the close frame are read and dropped. Any failure other than a
    // proper close gives 0, so a connection that was just cut is told apart from a close with a
    // code.
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code error;
      socket_.read(buffer, error);
      if (error == websocket::error::closed) return socket_.reason().code;
      if (error) return 0;
    }
  }

 private:
  // Must stay above the socket, which is built from it and has to be destroyed first.
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> socket_{io_};
  beast::error_code error_;
};

// A request whose body is sent in two halves, with time in between.
class HalfSentRequest {
 public:
  HalfSentRequest(std::uint16_t port, const std::string& cookie, const std::string& body)
      : body_(body) {
    boost::system::error_code error;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    // The length announces the whole body but half of it follows, so the service has to wait for
    // the rest. Of 11 bytes, 5 go now and 6 later. A letter cut in two does no harm, since the
    // halves join again.
    std::string head =
        "POST /api/chat.php HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body.substr(0, body.size() / 2);
    asio::write(socket_, asio::buffer(head), error);
  }

  // Sends the rest and returns all that comes back until the service closes.
  std::string finish() {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(body_.substr(body_.size() / 2)), error);
    timeval limit{10, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    // Reads until the connection ends, which is reported as an error and ignored here. The raw
    // text keeps status line and headers, so a caller can check those as well.
    asio::read(socket_, asio::dynamic_buffer(reply), error);
    return reply;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::string body_;
};

// Three kinds of work are open when SIGTERM arrives: idle chat sockets, a conversion and a request
// sent by half. Each has its own expected end, and the process must still exit with 0.
TEST(ServiceDurability, AStopFinishesRequestsClosesSocketsWith1001AndRefusesConversions) {
  TempDir dir;
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  std::string data = (dir.path() / "data").string();
  add_driver(data, database);
  std::string bytes = small_video(dir.path());
  ASSERT_FALSE(bytes.empty());

  SlowConverterOnPath converter(dir.path() / "bin");
  ServiceProcess service(
      with_database({"serve", "--data", data, "--listen", "127.0.0.1:0"}, database));
  std::string origin = service.first_line();
  ASSERT_FALSE(origin.empty());
  std::uint16_t port = port_of(origin);
  ServiceClient ivanov(port);
  ASSERT_EQ(ivanov.login("ivanov", "Driverpass1").status, 200);

  // Held by pointer because a socket with its own io_context can be neither copied nor moved,
  // which a growing vector would need.
  std::vector<std::unique_ptr<ChatSocket>> sockets;
  for (int i = 0; i < 3; ++i) {
    sockets.push_back(std::make_unique<ChatSocket>(port, ivanov.cookie()));
    ASSERT_TRUE(sockets.back()->open());
  }
  // Written by the upload thread, so it may be read only after the join.
  HttpReply converting;
  std::thread upload([&] { converting = upload_video(port, ivanov.cookie(), bytes); });
  pid_t child = converter.started();
  ASSERT_GT(child, 0);
  HalfSentRequest posting(port, ivanov.cookie(), json{{"body", "отправлено при остановке"}}.dump());
  // Gives the service time to take the connection and the first half, so that the request counts
  // as begun when the signal comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  service.signal(SIGTERM);
  // The second half is sent once the stop is under way, so the 200 below is given by a service
  // that is already stopping.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string posted = posting.finish();
  EXPECT_TRUE(posted.starts_with("HTTP/1.1 200")) << posted;
  EXPECT_NE(posted.find("отправлено при остановке"), std::string::npos) << posted;
  EXPECT_NE(posted.find("Connection: close"), std::string::npos) << "kept alive while stopping";
  // 1001 is the WebSocket code for an endpoint that is going away.
  for (auto& socket : sockets)
    EXPECT_EQ(socket->close_code(), 1001);
  upload.join();
  EXPECT_EQ(converting.status, 503) << converting.body;
  EXPECT_NE(converting.body.find("Сервис останавливается"), std::string::npos) << converting.body;
  EXPECT_EQ(service.wait_exit(), 0);
  EXPECT_FALSE(running(child)) << "the conversion outlived the service";
  EXPECT_EQ(http_request(port, "GET", "/").status, 0) << "still listening after the stop";
}

class StoppingService : public ServiceTest {};

// Closing the hub alone leaves the server listening, which holds open the short time in a stop
// when a page can still connect. The late handshake succeeds, and the socket must then get the
// same close code as the earlier one instead of staying open.
TEST_F(StoppingService, ASocketOpenedAfterTheChatClosedIsClosedWith1001) {
  ServiceClient ivanov = driver();
  ChatSocket before(instance_->port(), ivanov.cookie());
  ASSERT_TRUE(before.open());
  instance_->hub().close_all();
  EXPECT_EQ(before.close_code(), 1001);
  ChatSocket after(instance_->port(), ivanov.cookie());
  ASSERT_TRUE(after.open());
  EXPECT_EQ(after.close_code(), 1001) << "a page reconnecting to a stopping service";
}

}  // namespace
}  // namespace nivo::test
