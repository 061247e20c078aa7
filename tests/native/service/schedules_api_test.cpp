// schedules.php: the sheet editor against the service, and publishing.
#include <map>
#include <thread>

#include "pages/page_bundle.h"
#include "service_fixture.h"

namespace nivo::test {
namespace {

namespace fs = std::filesystem;

std::string bundle_text(const std::string& path) {
  const std::string_view* bytes = find_bundle_file(compiled_page_bundle(), path);
  return bytes ? std::string(*bytes) : std::string();
}

class SchedulesTest : public ServiceTest {
 protected:
  fs::path published(const std::string& path) { return dir_.path() / "data/site" / path; }

  json sheet(ServiceClient& client, const std::string& id) {
    auto reply = client.call("GET", "/api/schedules.php?id=" + id);
    EXPECT_EQ(reply.status, 200) << reply.raw.body;
    return reply.body["schedule"];
  }

  // Every published file with its bytes.
  std::map<std::string, std::string> published_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(published("data")))
      if (entry.is_regular_file())
        files[entry.path().lexically_relative(published("")).string()] = read_file(entry.path());
    return files;
  }

  json manifest_files() {
    return json::parse(http_request(instance_->port(), "GET", "/download/web.json").body)["files"];
  }
};

TEST_F(SchedulesTest, OnlyAdministratorsReachTheSheets) {
  auto anonymous = client();
  EXPECT_EQ(anonymous.call("GET", "/api/schedules.php").status, 401);
  auto ivanov = driver();
  for (const char* method : {"GET", "POST", "DELETE"}) {
    auto reply =
        ivanov.call(method, "/api/schedules.php?id=weekdays-203", json{{"id", "weekdays-203"}});
    EXPECT_EQ(reply.status, 403) << method;
    EXPECT_EQ(reply.body["error"], "Нужны права администратора");
  }
  auto boss = admin();
  EXPECT_EQ(sheet(boss, "weekdays-203")["table"]["rows"][0]["cells"][3]["time"], "05:56");
  EXPECT_EQ(boss.call("PUT", "/api/schedules.php", json::object()).status, 405);
}

TEST_F(SchedulesTest, ListsTheShippedSheetsWithABlank) {
  auto boss = admin();
  auto reply = boss.call("GET", "/api/schedules.php");
  ASSERT_EQ(reply.status, 200);
  auto index = json::parse(bundle_text("data/index.json"));
  const auto& list = reply.body["schedules"];
  ASSERT_EQ(list.size(), index["schedules"].size());
  EXPECT_EQ(list[2], (json{{"id", "weekdays-203"},
                           {"label", "Выход 203"},
                           {"group", "weekdays"},
                           {"route", "ЛМ-2"}}));
  EXPECT_EQ(reply.body["blank"]["table"]["columns"],
            json::parse(bundle_text("data/stops.json"))["routes"]["ЛМ-2"]);
  EXPECT_FALSE(reply.body["blank"].contains("id"));

  auto one = sheet(boss, "weekdays-r13-904n");
  auto file = json::parse(bundle_text("data/weekdays/r13-904n.json"));
  EXPECT_EQ(one["group"], "weekdays");
  one.erase("group");
  EXPECT_EQ(one, file);
}

TEST_F(SchedulesTest, ASavedSheetIsPublishedWithItsNewTimeline) {
  auto boss = admin();
  auto before = manifest_files();
  json draft = sheet(boss, "weekdays-203");
  draft["table"]["rows"][0]["cells"][3] = {{"time", "05:57"}};
  draft.erase("events");
  auto saved = boss.call("POST", "/api/schedules.php", draft);
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_FALSE(saved.body.contains("warning"));
  EXPECT_EQ(saved.body["id"], "weekdays-203");

  auto stored = sheet(boss, "weekdays-203");
  EXPECT_EQ(stored["table"]["rows"][0]["cells"][3], (json{{"time", "05:57"}}));
  EXPECT_EQ(stored["events"][1], (json{{"t", "05:57"}, {"stop", "monolit"}, {"mode", "run"}}));

  // The site serves the new sheet, and the manifest moves for it alone.
  auto served = json::parse(http_request(instance_->port(), "GET", "/data/weekdays/203.json").body);
  EXPECT_EQ(served["events"][1]["t"], "05:57");
  auto after = manifest_files();
  EXPECT_NE(after["data/weekdays/203.json"], before["data/weekdays/203.json"]);
  after.erase("data/weekdays/203.json");
  before.erase("data/weekdays/203.json");
  EXPECT_EQ(after, before);

  // Every document is written in the shipped layout.
  EXPECT_EQ(read_file(published("data/index.json")), bundle_text("data/index.json"));
  EXPECT_EQ(read_file(published("data/weekends/916p.json")),
            bundle_text("data/weekends/916p.json"));

  restart();
  auto again = admin();
  EXPECT_EQ(sheet(again, "weekdays-203")["events"][1]["t"], "05:57") << "kept over a restart";
}

TEST_F(SchedulesTest, ATableWithoutATimelineIsSavedWithAWarning) {
  auto boss = admin();
  json draft = sheet(boss, "weekdays-203");
  json events = draft["events"];
  draft["startTime"] = "06:00";
  draft["table"]["rows"][1]["cells"][1] = {{"time", "07:10"}};
  auto saved = boss.call("POST", "/api/schedules.php", draft);
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_EQ(saved.body["warning"],
            "Сохранено, но движение на карте осталось прежним: начало 06:00 позже первого времени "
            "05:56 в строке 1.");
  auto stored = sheet(boss, "weekdays-203");
  EXPECT_EQ(stored["startTime"], "06:00");
  EXPECT_EQ(stored["table"]["rows"][1]["cells"][1]["time"], "07:10");
  EXPECT_EQ(stored["events"], events);
}

TEST_F(SchedulesTest, FieldsTheEditorDoesNotKnowStay) {
  auto boss = admin();
  json draft = sheet(boss, "weekdays-902");
  draft.erase("relief");
  draft.erase("events");
  draft["surprise"] = "ignored";
  ASSERT_EQ(boss.call("POST", "/api/schedules.php", draft).status, 200);
  auto stored = sheet(boss, "weekdays-902");
  EXPECT_EQ(stored["relief"], true);
  EXPECT_FALSE(stored.contains("surprise"));

  json lunches = sheet(boss, "weekends-lunches");
  json sections = lunches["sections"];
  lunches.erase("sections");
  ASSERT_EQ(boss.call("POST", "/api/schedules.php", lunches).status, 200);
  EXPECT_EQ(sheet(boss, "weekends-lunches")["sections"], sections);
}

TEST_F(SchedulesTest, BadDraftsAreRefusedAndChangeNothing) {
  auto boss = admin();
  const json good = sheet(boss, "weekdays-203");
  const auto published_before = published_files();
  auto with = [&](const std::function<void(json&)>& change) {
    json draft = good;
    change(draft);
    return draft.dump();
  };
  json huge_rows = json::array();
  for (int i = 0; i < 301; ++i)
    huge_rows.push_back({{"cells", json::array()}});
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "Неверный JSON в запросе"},
      {"exit as a number", with([](json& d) { d["exit"] = 203; }), 400,
       "Номер выхода: ожидался текст"},
      {"no exit", with([](json& d) { d["exit"] = "  "; }), 400, "Укажите номер выхода"},
      {"unknown group", with([](json& d) { d["group"] = "holidays"; }), 400,
       "Неизвестный день «holidays»: нужны будни или выходные"},
      {"time beyond 29:59",
       with([](json& d) { d["table"]["rows"][0]["cells"][3]["time"] = "30:00"; }), 400,
       "Строка 1, клетка 4: время пишется ЧЧ:ММ, не позже 29:59"},
      {"time without a zero",
       with([](json& d) { d["table"]["rows"][0]["cells"][3]["time"] = "5:56"; }), 400,
       "Строка 1, клетка 4: время пишется ЧЧ:ММ, не позже 29:59"},
      {"start beyond 29:59", with([](json& d) { d["startTime"] = "30.10"; }), 400,
       "Начало: время «30.10» — не позже 29:59"},
      {"unknown mark", with([](json& d) { d["table"]["rows"][0]["cells"][3]["mark"] = "coffee"; }),
       400, "Строка 1, клетка 4: неизвестная отметка «coffee»"},
      {"span of 0", with([](json& d) { d["table"]["rows"][0]["cells"][3]["span"] = 0; }), 400,
       "Строка 1, клетка 4: ширина клетки — целое число от 1 до 8"},
      {"a row wider than the sheet", with([](json& d) {
         d["table"]["rows"][0]["cells"].push_back({{"time", "06:50"}});
       }),
       400, "Строка 1: клеток больше, чем столбцов"},
      {"cells not a list", with([](json& d) { d["table"]["rows"][0]["cells"] = "05:56"; }), 400,
       "Строка 1: клетки — это список"},
      {"a note too long",
       with([](json& d) { d["table"]["rows"][0]["cells"][2]["note"] = std::string(81, 'x'); }), 400,
       "Строка 1, клетка 3: не длиннее 80 символов"},
      {"too many rows", with([&](json& d) { d["table"]["rows"] = huge_rows; }), 400,
       "Слишком большая таблица: не больше 300 строк и 12 столбцов"},
      {"too many columns", with([](json& d) {
         d["table"]["columns"] =
             json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"});
       }),
       400, "Слишком большая таблица: не больше 300 строк и 12 столбцов"},
      {"an id with a path", with([](json& d) { d["id"] = "../../service"; }), 400,
       "Неверный id графика"},
      {"an unknown id", with([](json& d) { d["id"] = "weekdays-999"; }), 404, "Нет такого графика"},
      {"another group", with([](json& d) { d["group"] = "weekends"; }), 400,
       "День графика менять нельзя"},
      {"an exit already there", with([](json& d) {
         d.erase("id");
         d["route"] = "ЛМ";
       }),
       409, "Выход 203 уже есть в этом дне: откройте его из списка"},
      {"an exit that cannot be a file name", with([](json& d) {
         d.erase("id");
         d["exit"] = "2/../x";
       }),
       400, "Номер выхода: только цифры и буквы"},
  };
  for (const auto& c : cases) {
    auto reply = boss.call("POST", "/api/schedules.php", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body["error"], c.error) << c.name;
  }
  EXPECT_EQ(boss.call("GET", "/api/schedules.php?id=..%2Fservice").status, 400);
  EXPECT_EQ(boss.call("GET", "/api/schedules.php?id=weekdays-999").status, 404);
  EXPECT_EQ(boss.call("DELETE", "/api/schedules.php", json{{"id", "weekdays/203"}}).status, 400);
  EXPECT_EQ(boss.call("POST", "/api/schedules.php", std::string(512 * 1024 + 1, ' ')).status, 413);

  EXPECT_EQ(sheet(boss, "weekdays-203"), good);
  EXPECT_EQ(published_files(), published_before) << "nothing was published";
}

TEST_F(SchedulesTest, NewSheetsAreCreatedAndDeleted) {
  auto boss = admin();
  json draft = boss.call("GET", "/api/schedules.php").body["blank"];
  draft["exit"] = "918п";
  draft["group"] = "weekends";
  draft["startTime"] = "08:00";
  draft["endTime"] = "09:00";
  draft["startPoint"] = "ВГТЗ";
  draft["table"]["rows"] = json::array({
      {{"kind", "banner"}, {"note", "забирает вагон у 209 поезда"}, {"mark", "lunch"}},
      {{"cells", json::array({{{"empty", true}},
                              {{"empty", true}},
                              {{"empty", true}},
                              {{"empty", true}},
                              {{"time", "08:00"}},
                              {{"time", "08:10"}},
                              {{"time", "08:19"}},
                              {{"time", "08:30"}}})}},
      {{"cells", json::array({{{"arrive", "08:44"}, {"leave", "08:48"}},
                              {{"time", "08:50"}},
                              {{"empty", true}},
                              {{"empty", true}},
                              {{"time", "09:00"}},
                              {{"empty", true}, {"span", 3}}})}},
  });
  auto created = boss.call("POST", "/api/schedules.php", draft);
  ASSERT_EQ(created.status, 200) << created.raw.body;
  EXPECT_EQ(created.body["id"], "weekends-918p");
  auto stored = created.body["schedule"];
  EXPECT_EQ(stored["relief"], true);
  EXPECT_EQ(stored["events"].front(), (json{{"t", "08:00"}, {"stop", "vgtz"}, {"mode", "run"}}));
  EXPECT_EQ(stored["events"].back(), (json{{"t", "09:00"}, {"stop", "vgtz"}, {"mode", "hidden"}}));

  // Listed after the last weekend sheet, in the list and in the published catalog.
  auto index = json::parse(read_file(published("data/index.json")));
  auto shipped = json::parse(bundle_text("data/index.json"));
  auto entries = index["schedules"];
  auto last_weekend = std::find_if(entries.rbegin(), entries.rend(),
                                   [](const json& e) { return e["group"] == "weekends"; });
  EXPECT_EQ(*last_weekend, (json{{"id", "weekends-918p"},
                                 {"group", "weekends"},
                                 {"exit", "918п"},
                                 {"file", "weekends/918p.json"},
                                 {"label", "Выход 918п"}}));
  EXPECT_EQ(entries.size(), shipped["schedules"].size() + 1);
  EXPECT_EQ(http_request(instance_->port(), "GET", "/data/weekends/918p.json").status, 200);
  EXPECT_TRUE(manifest_files().contains("data/weekends/918p.json"));

  ASSERT_EQ(
      boss.call("DELETE", "/api/schedules.php?id=weekends-918p", json{{"id", "weekends-918p"}})
          .status,
      200);
  EXPECT_EQ(boss.call("GET", "/api/schedules.php?id=weekends-918p").status, 404);
  EXPECT_FALSE(fs::exists(published("data/weekends/918p.json")));
  EXPECT_EQ(read_file(published("data/index.json")), bundle_text("data/index.json"));

  // Deleting the sheet shown first hands that role to the first one left.
  ASSERT_EQ(boss.call("DELETE", "/api/schedules.php", json{{"id", "weekdays-203"}}).status, 200);
  EXPECT_EQ(json::parse(read_file(published("data/index.json")))["defaultId"], "weekdays-201");
  EXPECT_EQ(boss.call("DELETE", "/api/schedules.php", json{{"id", "weekdays-203"}}).status, 404);
}

TEST_F(SchedulesTest, TwoAdministratorsSavingOneSheetLeaveOneWholeVersion) {
  auto first = admin();
  auto second = admin();
  json base = sheet(first, "weekdays-203");
  auto version = [&](const char* minute) {
    json draft = base;
    for (auto& row : draft["table"]["rows"])
      if (row.contains("cells") && row["cells"][3].contains("time"))
        row["cells"][3]["time"] = std::string(row["cells"][3]["time"]).substr(0, 3) + minute;
    return draft;
  };
  json a = version("58"), b = version("59");
  std::thread one([&] {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(first.call("POST", "/api/schedules.php", a).status, 200);
  });
  std::thread two([&] {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(second.call("POST", "/api/schedules.php", b).status, 200);
  });
  one.join();
  two.join();
  json stored = sheet(first, "weekdays-203");
  std::string minute = std::string(stored["table"]["rows"][0]["cells"][3]["time"]).substr(3);
  json expected = minute == "58" ? a : b;
  EXPECT_EQ(stored["table"], expected["table"]);
  auto published_sheet = json::parse(read_file(published("data/weekdays/203.json")));
  EXPECT_EQ(published_sheet["table"], expected["table"]);
  EXPECT_EQ(published_sheet["events"], stored["events"]);
}

TEST_F(SchedulesTest, AChangeThatCannotBePublishedIsRolledBackAndARetryMakesOneSheet) {
  auto boss = admin();
  json draft = boss.call("GET", "/api/schedules.php").body["blank"];
  draft["exit"] = "918п";
  draft["group"] = "weekends";
  json edited = sheet(boss, "weekdays-203");
  const json stored_before = edited;
  edited["startPoint"] = "пл. Ленина";

  // A file where the published data folder belongs: no one, root included,
  // can write beneath it.
  fs::remove_all(published("data"));
  write_file(published("data"), "not a folder");
  struct Change {
    const char* what;
    const char* method;
    json body;
  };
  const Change changes[] = {
      {"a new sheet", "POST", draft},
      {"an edit", "POST", edited},
      {"a deletion", "DELETE", json{{"id", "weekdays-203"}}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    auto refused = boss.call(change.method, "/api/schedules.php", change.body);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body["error"], "Не удалось опубликовать график; ничего не изменено");
  }
  EXPECT_EQ(boss.call("GET", "/api/schedules.php?id=weekends-918p").status, 404);
  EXPECT_EQ(sheet(boss, "weekdays-203"), stored_before);

  fs::remove(published("data"));
  auto saved = boss.call("POST", "/api/schedules.php", draft);
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_EQ(saved.body["id"], "weekends-918p");
  int named_918 = 0;
  json list = boss.call("GET", "/api/schedules.php").body["schedules"];
  for (const auto& item : list)
    named_918 += item["label"] == "Выход 918п";
  EXPECT_EQ(named_918, 1);
  EXPECT_TRUE(fs::exists(published("data/weekends/918p.json")));
}

}  // namespace
}  // namespace nivo::test
