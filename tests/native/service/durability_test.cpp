// A service killed in the middle of writes keeps every write it acknowledged.
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <thread>

#include "service_fixture.h"
#include "service_process.h"

namespace nivo::test {
namespace {

std::uint16_t port_of(const std::string& origin) {
  return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
}

TEST(ServiceDurability, AcknowledgedWritesSurviveSigkill) {
  TempDir dir;
  std::string data = (dir.path() / "data").string();
  {
    ServiceProcess add({"add-user", "--data", data, "--name", "ivanov"}, "Driverpass1\n");
    ASSERT_EQ(add.wait_exit(), 0);
  }
  auto service = std::make_unique<ServiceProcess>(
      std::vector<std::string>{"serve", "--data", data, "--listen", "127.0.0.1:0"});
  std::string origin = service->first_line();
  ASSERT_FALSE(origin.empty());
  std::uint16_t port = port_of(origin);
  ServiceClient chat_client(port), plan_client(port);
  ASSERT_EQ(chat_client.login("ivanov", "Driverpass1").status, 200);
  plan_client.set_cookie(chat_client.cookie());

  std::map<int, std::string> acknowledged;  // id → text
  std::atomic<int> plan_acknowledged{-1};
  std::atomic<bool> stop{false};
  std::thread planner([&] {
    for (int i = 0; i < 1000 && !stop; ++i) {
      json plan = {{"2026-12-15",
                    {{"id", "weekdays-" + std::to_string(i)}, {"exit", "203"}, {"route", "ЛМ-2"}}}};
      if (plan_client.call("PUT", "/api/plan.php", json{{"plan", plan}}).status == 200)
        plan_acknowledged = i;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    if (i == 400) service->kill_now();
    std::string text = "сообщение " + std::to_string(i);
    auto reply = chat_client.call("POST", "/api/chat.php", json{{"body", text}});
    if (reply.status == 200) acknowledged[reply.body["message"]["id"].get<int>()] = text;
    if (reply.status == 0) break;
  }
  stop = true;
  planner.join();
  ASSERT_GE(acknowledged.size(), 400u);

  service = std::make_unique<ServiceProcess>(
      std::vector<std::string>{"serve", "--data", data, "--listen", "127.0.0.1:0"});
  origin = service->first_line();
  ASSERT_FALSE(origin.empty());
  ServiceClient reader(port_of(origin));
  ASSERT_EQ(reader.login("ivanov", "Driverpass1").status, 200);

  // Read everything back in pages of at most 500.
  std::map<int, std::string> stored;
  for (int after = 0;;) {
    auto page = reader.call("GET", "/api/chat.php?after=" + std::to_string(after)).body["messages"];
    if (page.empty()) break;
    for (const auto& m : page)
      stored[m["id"].get<int>()] = m["body"].get<std::string>();
    after = page.back()["id"].get<int>();
  }
  for (const auto& [id, text] : acknowledged)
    EXPECT_EQ(stored[id], text) << id;
  if (plan_acknowledged >= 0) {
    auto plan =
        reader.call("GET", "/api/plan.php").body["plan"]["2026-12-15"]["id"].get<std::string>();
    int saved = std::stoi(plan.substr(std::string("weekdays-").size()));
    EXPECT_GE(saved, plan_acknowledged.load()) << "an acknowledged plan was lost";
  }
  service.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data/service.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
}  // namespace nivo::test
