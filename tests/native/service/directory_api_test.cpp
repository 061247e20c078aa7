// The driver directory and its search.
#include "service/driver_directory.h"
#include "service_fixture.h"

namespace nivo::test {
namespace {

// The rows travel through add, change, read and delete in that order, with each step relying on
// what the one before stored. The administrator writes, while the reads of the list are made as a
// driver.
TEST_F(ServiceTest, AdministratorsKeepTheDirectoryAndDriversReadIt) {
  ServiceClient boss = admin();
  auto added =
      boss.call("POST", "/api/drivers.php", json{{"tab_code", "1234/5678"}, {"name", "Иванов И."}});
  ASSERT_EQ(added.status, 200) << added.raw.body;
  // The id given out here is needed for the later change and for both deletes.
  int id = added.body["driver"]["id"];
  // Texts reach the database as values, whatever they hold.
  std::string tricky = "Robert'); DROP TABLE drivers;--";
  ASSERT_EQ(
      boss.call("POST", "/api/drivers.php", json{{"tab_code", "42"}, {"name", tricky}}).status,
      200);

  // A change sends the id with both texts, so the row is replaced as a whole and keeps its id.
  auto changed = boss.call("PATCH", "/api/drivers.php",
                           json{{"id", id}, {"tab_code", "1234"}, {"name", "Иванов Иван"}});
  EXPECT_EQ(changed.status, 200);
  // An id that no row has is answered with 404, and no row is made for it: the list below still
  // holds two.
  EXPECT_EQ(
      boss.call("PATCH", "/api/drivers.php", json{{"id", 999}, {"tab_code", "1"}, {"name", "x"}})
          .status,
      404);

  auto list = driver().call("GET", "/api/drivers.php");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["drivers"].size(), 2u);
  // The second row added now comes first. That is neither the order of adding nor a
  // character-by-character order of the numbers, which would put 1234 before 42. The literal id 2
  // needs a database that starts empty.
  EXPECT_EQ(list.body["drivers"][0], (json{{"id", 2}, {"tab_code", "42"}, {"name", tricky}}));
  EXPECT_EQ(list.body["drivers"][1],
            (json{{"id", id}, {"tab_code", "1234"}, {"name", "Иванов Иван"}}));

  EXPECT_EQ(boss.call("DELETE", "/api/drivers.php", json{{"id", id}}).status, 200);
  // Deleting the same id again finds nothing and says so with 404 instead of repeating the
  // success.
  EXPECT_EQ(boss.call("DELETE", "/api/drivers.php", json{{"id", id}}).status, 404);
  EXPECT_EQ(driver().call("GET", "/api/drivers.php").body["drivers"].size(), 1u);
}

// Each bad body must give 400 and its exact message. A name of two spaces counts as empty, a
// number in place of a string is refused rather than converted, and 65 characters is one over the
// limit of 64.
TEST_F(ServiceTest, DirectoryRowsAreCheckedBeforeTheyAreStored) {
  ServiceClient boss = admin();
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {json{{"tab_code", ""}, {"name", "А"}}, "Укажите табельный номер"},
      {json{{"tab_code", "1"}, {"name", "  "}}, "Укажите имя"},
      {json{{"tab_code", 1}, {"name", "А"}}, "Поле tab_code должно быть строкой"},
      {json{{"name", "А"}}, "Не указано поле tab_code"},
      {json{{"tab_code", "1"}, {"name", std::string(65, 'x')}}, "Поле name длиннее 64 символов"},
      {json{{"tab_code", "1"}, {"name", "a\x01b"}}, "Недопустимые символы"},
      // The personnel-number rule of the profile.
      {json{{"tab_code", "abc"}, {"name", "А"}}, std::string(service::kPersonnelNumberRule)},
      {json{{"tab_code", "12a"}, {"name", "А"}}, std::string(service::kPersonnelNumberRule)},
      {json{{"tab_code", "/12"}, {"name", "А"}}, std::string(service::kPersonnelNumberRule)},
      {json{{"tab_code", "12//"}, {"name", "А"}}, std::string(service::kPersonnelNumberRule)},
  };
  for (const auto& c : cases) {
    auto reply = boss.call("POST", "/api/drivers.php", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.body.value("error", ""), c.error) << c.body;
  }
  // No row exists yet, so an id that passed the type check would be looked up in vain. The 400
  // shows that the string "1" is refused for its type.
  EXPECT_EQ(
      boss.call("PATCH", "/api/drivers.php", json{{"id", "1"}, {"tab_code", "1"}, {"name", "А"}})
          .status,
      400);
  // This must run before the valid rows below are added: it proves that the refused requests
  // stored nothing.
  EXPECT_EQ(boss.call("GET", "/api/drivers.php").body["drivers"].size(), 0u);
  // Separators are accepted between groups of digits, while the table above refuses them in front,
  // as in /12, or doubled at the end, as in 12//.
  for (const char* tab : {"1234", "1234/5678", "12, 34", "12;34", "12 34"})
    EXPECT_EQ(boss.call("POST", "/api/drivers.php", json{{"tab_code", tab}, {"name", "А"}}).status,
              200)
        << tab;
}

// In a hit, the hint holds the text that matched and the label holds the other one, which the page
// shows in bold.
TEST_F(ServiceTest, SearchShowsWhatTheUserLookedForInBold) {
  ServiceClient boss = admin();
  for (auto [tab, name] :
       {std::pair{"1234", "Петров Пётр"}, {"5512", "Ли 12"}, {"777", "Сидорова Анна"}})
    ASSERT_EQ(boss.call("POST", "/api/drivers.php", json{{"tab_code", tab}, {"name", name}}).status,
              200);
  ServiceClient ivanov = driver();

  // A query with a digit matches numbers (and names holding it): names go bold.
  auto by_number = ivanov.call("GET", "/api/search.php?q=12").body["results"];
  // 1234 matches at its start and 5512 at its end, so the place in the number does not matter. The
  // second row also has 12 in its name, yet it is listed once.
  ASSERT_EQ(by_number.size(), 2u);
  EXPECT_EQ(by_number[0], (json{{"hint", "1234"}, {"label", "Петров Пётр"}}));
  EXPECT_EQ(by_number[1], (json{{"hint", "5512"}, {"label", "Ли 12"}}));

  // A name query, case-insensitive in Cyrillic too: numbers go bold.
  auto by_name =
      ivanov.call("GET", "/api/search.php?q=%D1%81%D0%B8%D0%B4%D0%BE%D1%80").body["results"];
  // The roles swap here: the matching name becomes the hint and the number the label.
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_EQ(by_name[0], (json{{"hint", "Сидорова Анна"}, {"label", "777"}}));

  // An empty query finds nothing, rather than the whole directory. SQL in the query is likewise
  // searched for as text and matches none of the three rows.
  EXPECT_EQ(ivanov.call("GET", "/api/search.php?q=").body["results"].size(), 0u);
  EXPECT_EQ(ivanov.call("GET", "/api/search.php?q=%27%20OR%201%3D1--").body["results"].size(), 0u);
}

// All 35 rows, numbered 100 to 134, share one name, so the limit alone can bring the answer down
// to 30.
TEST_F(ServiceTest, SearchStopsAtThirtyHits) {
  ServiceClient boss = admin();
  for (int i = 0; i < 35; ++i)
    boss.call("POST", "/api/drivers.php",
              json{{"tab_code", std::to_string(100 + i)}, {"name", "Водитель"}});
  EXPECT_EQ(driver().call("GET", "/api/search.php?q=%D0%B2%D0%BE%D0%B4").body["results"].size(),
            30u);
}

}  // namespace
}  // namespace nivo::test
