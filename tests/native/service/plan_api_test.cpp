// Exit plans and shift tabs.
#include "service/clock_text.h"
#include "service_fixture.h"

namespace nivo::test {
namespace {

TEST_F(ServiceTest, EachUserHasOwnPlanAndTheLastWriteWins) {
  ServiceClient ivanov = driver();
  EXPECT_EQ(ivanov.call("GET", "/api/plan.php").body, (json{{"plan", json::object()}}));
  json plan = {{"2026-12-15", {{"id", "weekdays-203"}, {"exit", "203"}, {"route", "ЛМ-2"}}}};
  ASSERT_EQ(ivanov.call("PUT", "/api/plan.php", json{{"plan", plan}}).status, 200);
  EXPECT_EQ(driver().call("GET", "/api/plan.php").body["plan"], plan)
      << "another device of the same user";
  EXPECT_EQ(admin().call("GET", "/api/plan.php").body["plan"], json::object());

  json replaced = {{"2026-12-16", {{"id", "weekends-915p"}, {"exit", "915п"}, {"route", "ЛМ"}}}};
  ASSERT_EQ(ivanov.call("PUT", "/api/plan.php", json{{"plan", replaced}}).status, 200);
  EXPECT_EQ(ivanov.call("GET", "/api/plan.php").body["plan"], replaced);
}

TEST_F(ServiceTest, BrokenPlansAreRefusedAndTheStoredOneStays) {
  ServiceClient ivanov = driver();
  json good = {{"2026-12-15", {{"id", "weekdays-203"}, {"exit", "203"}, {"route", "ЛМ-2"}}}};
  ASSERT_EQ(ivanov.call("PUT", "/api/plan.php", json{{"plan", good}}).status, 200);
  const json bad[] = {
      json{{"plan", json::array()}},
      json{{"plan", {{"2026-02-30", {{"id", "x"}}}}}},
      json{{"plan", {{"tomorrow", {{"id", "x"}}}}}},
      json{{"plan", {{"2026-12-15", "203"}}}},
      json{{"plan", {{"2026-12-15", {{"id", 203}}}}}},
      json{{"other", json::object()}},
  };
  for (const auto& body : bad)
    EXPECT_EQ(ivanov.call("PUT", "/api/plan.php", body).status, 400) << body;
  EXPECT_EQ(ivanov.call("PUT", "/api/plan.php", std::string(300 * 1024, ' ')).status, 413);
  EXPECT_EQ(ivanov.call("GET", "/api/plan.php").body["plan"], good);
}

TEST_F(ServiceTest, PlanEntriesKeepOnlyTheirOwnMembers) {
  ServiceClient ivanov = driver();
  json sent = {{"2026-12-15",
                {{"id", "weekdays-203"},
                 {"exit", "203"},
                 {"route", "ЛМ-2"},
                 {"extra", std::string(100 * 1024, 'x')},
                 {"more", {{"a", json::array({1, 2, 3})}}}}}};
  json kept = {{"2026-12-15", {{"id", "weekdays-203"}, {"exit", "203"}, {"route", "ЛМ-2"}}}};
  auto saved = ivanov.call("PUT", "/api/plan.php", json{{"plan", sent}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_EQ(saved.body["plan"], kept);
  EXPECT_EQ(ivanov.call("GET", "/api/plan.php").body["plan"], kept);
}

TEST_F(ServiceTest, ShiftTabsAreSetByAdministratorsAndCarryDirectoryNames) {
  ServiceClient boss = admin();
  boss.call("POST", "/api/drivers.php", json{{"tab_code", "1234"}, {"name", "Петров"}});
  boss.call("POST", "/api/drivers.php", json{{"tab_code", "5678"}, {"name", "Сидоров"}});
  std::string today = service::moscow_day(service::unix_now());
  std::string tomorrow = service::moscow_day(service::unix_now(), 1);

  auto saved =
      boss.call("PUT", "/api/shift_tabs.php",
                json{{"id", "weekdays-203"}, {"shift", 1}, {"tab", "1234/5678"}, {"day", today}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_EQ(saved.body["item"], (json{{"id", "weekdays-203"},
                                      {"shift", 1},
                                      {"tab", "1234/5678"},
                                      {"day", today},
                                      {"name", "Петров, Сидоров"}}));
  boss.call("PUT", "/api/shift_tabs.php",
            json{{"id", "weekdays-203"}, {"shift", 2}, {"tab", "5678"}, {"day", tomorrow}});
  // The same slot again replaces it.
  boss.call("PUT", "/api/shift_tabs.php",
            json{{"id", "weekdays-203"}, {"shift", 1}, {"tab", "1234"}, {"day", today}});

  auto items = driver().call("GET", "/api/shift_tabs.php").body["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["tab"], "1234");
  EXPECT_EQ(items[0]["name"], "Петров");
  EXPECT_EQ(items[1]["day"], tomorrow);

  auto cleared = boss.call("PUT", "/api/shift_tabs.php",
                           json{{"id", "weekdays-203"}, {"shift", 1}, {"tab", ""}, {"day", today}});
  EXPECT_EQ(cleared.status, 200);
  EXPECT_FALSE(cleared.body.contains("item"));
  EXPECT_EQ(driver().call("GET", "/api/shift_tabs.php").body["items"].size(), 1u);
}

TEST_F(ServiceTest, ShiftTabRefusals) {
  ServiceClient boss = admin();
  const json bad[] = {
      json{{"id", "weekdays-203"}, {"shift", 3}, {"tab", "1"}, {"day", "2026-12-15"}},
      json{{"id", "weekdays-203"}, {"shift", 1}, {"tab", "12a"}, {"day", "2026-12-15"}},
      json{{"id", "weekdays-203"},
           {"shift", 1},
           {"tab", std::string(18, '1')},
           {"day", "2026-12-15"}},
      json{{"id", "../etc"}, {"shift", 1}, {"tab", "1"}, {"day", "2026-12-15"}},
      json{{"id", "weekdays-203"}, {"shift", 1}, {"tab", "1"}, {"day", "2026-13-01"}},
      json{{"id", "weekdays-203"}, {"shift", "1"}, {"tab", "1"}, {"day", "2026-12-15"}},
  };
  for (const auto& body : bad)
    EXPECT_EQ(boss.call("PUT", "/api/shift_tabs.php", body).status, 400) << body;
  EXPECT_EQ(boss.call("GET", "/api/shift_tabs.php").body["items"].size(), 0u);
}

}  // namespace
}  // namespace nivo::test
