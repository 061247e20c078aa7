/*
 * Checks the catalog that serve_schedule_list makes from data/index.json: it keeps the entries
 * whose sheet can be read and parsed, repairs defaultId when its entry is dropped, and prints the
 * result anew. The fixture tests call the function directly on a PageStore, installing files that
 * take precedence over the bundle's. The validator test goes through a LocalServer, since
 * conditional requests are settled over HTTP. The last test runs the compiled-in catalog through
 * the same filter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_server.h"
#include "pages/sha256.h"
#include "server/schedule_list.h"
#include "support/http_probe.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

using nlohmann::json;
using test::write_file;

// The keys are deliberately not in sorted order and the second entry has no label, so the exact
// output below shows both the sorting and that a label is not required.
const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({
      {"data/index.json",
       R"({"schedules":[{"id":"w-1","file":"weekdays/1.json","label":"Будни 1"},)"
       R"({"id":"w-2","file":"weekdays/2.json"}],"defaultId":"w-1","groups":["weekdays"]})"},
      {"data/weekdays/1.json", R"({"table":[]})"},
      {"data/weekdays/2.json", R"([1,2])"},
  });
  return bundle;
}

class ScheduleListTest : public ::testing::Test {
 protected:
  test::TempDir data;
  PageStore store{data / "web", std::nullopt, fixture_bundle()};

  // Paths are relative to the web root. The store already exists when this runs, so an installed
  // file must be noticed at the next call, without a new store.
  void install(const std::string& page_path, const std::string& bytes) {
    write_file(data / "web" / page_path, bytes);
  }
  // For successful answers only: the status and cache rule are checked on each call, and parse
  // throws if the body is no JSON, which fails the test.
  json served_catalog() {
    auto response = serve_schedule_list(store);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[boost::beast::http::field::cache_control], "no-cache");
    return json::parse(response.body());
  }
};

TEST_F(ScheduleListTest, AllUsableKeepsTheCatalogPrettyPrintedWithSortedKeys) {
  auto response = serve_schedule_list(store);
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json; charset=utf-8");
  // nlohmann::json holds object keys in sorted order, so defaultId moves to the front although the
  // bundle's file begins with schedules. Arrays keep their order, and the body ends with a
  // newline.
  EXPECT_EQ(response.body(),
            "{\n"
            "  \"defaultId\": \"w-1\",\n"
            "  \"groups\": [\n    \"weekdays\"\n  ],\n"
            "  \"schedules\": [\n"
            "    {\n      \"file\": \"weekdays/1.json\",\n      \"id\": \"w-1\",\n"
            "      \"label\": \"Будни 1\"\n    },\n"
            "    {\n      \"file\": \"weekdays/2.json\",\n      \"id\": \"w-2\"\n    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(ScheduleListTest, UnusableEntriesDropAndTheDefaultMovesToTheFirstKept) {
  // Nine entries, of which the last two survive. The others have no sheet on disk or in the
  // bundle, a sheet cut short, a path that climbs with dot-dot, an empty path, no file key, a
  // plain string in place of an object, and a sheet with a byte order mark.
  install("data/index.json", R"({"defaultId":"gone","schedules":[)"
                             R"({"id":"gone","file":"weekdays/none.json"},)"
                             R"({"id":"bad","file":"weekdays/bad.json"},)"
                             R"({"id":"climb","file":"../index.json"},)"
                             R"({"id":"empty","file":""},)"
                             R"({"id":"nofile"},"text",)"
                             R"({"id":"bom","file":"weekdays/bom.json"},)"
                             R"({"id":"w-2","file":"weekdays/2.json"},)"
                             R"({"id":"w-1","file":"weekdays/1.json"}]})");
  install("data/weekdays/bad.json", "{\"table\": [");
  // Without the three bytes of the mark this would be valid JSON, so the mark alone has to make
  // the sheet unusable.
  install("data/weekdays/bom.json", "\xEF\xBB\xBF{}");
  auto catalog = served_catalog();
  ASSERT_EQ(catalog["schedules"].size(), 2u);
  // w-2 comes before w-1, as in the installed catalog: filtering keeps the given order and does
  // not sort by id. That also decides the new default.
  EXPECT_EQ(catalog["schedules"][0]["id"], "w-2");
  EXPECT_EQ(catalog["schedules"][1]["id"], "w-1");
  EXPECT_EQ(catalog["defaultId"], "w-2");
}

TEST_F(ScheduleListTest, TheDefaultStaysWhenItsEntryIsKept) {
  // One entry drops, and the default is the second of the two kept, so a default reset to the
  // first kept entry at every filtering would fail here.
  install("data/index.json", R"({"defaultId":"w-2","schedules":[)"
                             R"({"id":"x","file":"weekdays/none.json"},)"
                             R"({"id":"w-1","file":"weekdays/1.json"},)"
                             R"({"id":"w-2","file":"weekdays/2.json"}]})");
  EXPECT_EQ(served_catalog()["defaultId"], "w-2");
}

TEST_F(ScheduleListTest, EveryEntryMissingLeavesAnEmptyListAndAnEmptyDefault) {
  install("data/index.json", R"({"defaultId":"a","schedules":[{"id":"a","file":"x.json"}]})");
  auto catalog = served_catalog();
  EXPECT_EQ(catalog["schedules"], json::array());
  // The default becomes an empty string; the key is neither removed nor set to null.
  EXPECT_EQ(catalog["defaultId"], "");
}

TEST_F(ScheduleListTest, TheDefaultTakesTheFirstKeptIdWhateverItsType) {
  // No defaultId is given at all, and the first kept id is a number. It is copied as the number 7,
  // not turned into a string.
  install("data/index.json", R"({"schedules":[{"id":7,"file":"weekdays/1.json"},)"
                             R"({"id":"z","file":"none.json"}]})");
  EXPECT_EQ(served_catalog()["defaultId"], 7);
}

TEST_F(ScheduleListTest, OtherDocumentsPassUnchanged) {
  // The top level is an array, so there are no schedules to filter. The values stay as they are,
  // but the text is still indented and its keys sorted.
  install("data/index.json", R"([3, {"b":1,"a":2}])");
  EXPECT_EQ(serve_schedule_list(store).body(),
            "[\n  3,\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]\n");
}

TEST_F(ScheduleListTest, BrokenOrMissingCatalogsAnswer500InPlainText) {
  struct Broken {
    // No value means that no catalog file is written, which tells a missing list from a broken
    // one.
    std::optional<std::string> catalog;
    std::string body;
  };
  for (const auto& c :
       std::vector<Broken>{{"\xEF\xBB\xBF{\"schedules\":[]}", "Список графиков повреждён"},
                           {"{\"schedules\": [", "Список графиков повреждён"},
                           {std::nullopt, "Нет списка графиков"}}) {
    test::TempDir other;
    // An empty bundle, as a bundled catalog would otherwise step in for the missing file. It is
    // declared before the store and so outlives it.
    const PageBundle no_bundle;
    PageStore without_bundle_catalog{other / "web", std::nullopt, no_bundle};
    if (c.catalog) write_file(other / "web/data/index.json", *c.catalog);
    auto response = serve_schedule_list(without_bundle_catalog);
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
    // An error answer must not carry the cache rule of a served list.
    EXPECT_FALSE(response.count(boost::beast::http::field::cache_control));
    EXPECT_EQ(response.body(), c.body);
  }
}

// The catalog carries the digest of the body it sends, which depends on the
// sheets as much as on the catalog file: a page that holds that body gets the
// head alone, and a page holding an older one gets the new body.
TEST(ScheduleListValidators, ARepeatRequestForTheSameListGetsNotModified) {
  test::TempDir data;
  test::LocalServer server{
      std::make_shared<PageStore>(data / "web", std::nullopt, fixture_bundle())};
  const std::string target = "/data/index.json?nivo-live=1";
  auto first = test::http_request(server.port(), "GET", target);
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.header("etag");
  EXPECT_EQ(tag, "\"" + sha256_hex(first.body) + "\"") << "a strong tag of the body";

  struct Case {
    const char* method;
    std::string if_none_match;
    int status;
  };
  const Case cases[] = {
      {"GET", tag, 304},
      {"HEAD", tag, 304},
      {"GET", "\"other\", W/" + tag, 304},
      {"GET", "\"other\"", 200},
      {"GET", tag.substr(0, tag.size() - 2) + "\"", 200},
  };
  for (const auto& c : cases) {
    auto reply =
        test::http_request(server.port(), c.method, target, {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.if_none_match;
    // The tag goes with both outcomes, so a client whose copy was outdated learns the current one
    // from the same reply.
    EXPECT_EQ(reply.header("etag"), tag);
    EXPECT_EQ(reply.header("cache-control"), "no-cache");
    EXPECT_EQ(reply.body, c.status == 304 ? "" : first.body);
    EXPECT_EQ(reply.has_header("content-type"), c.status == 200);
  }

  // The catalog file stays; a sheet that no longer parses drops its entry.
  test::write_file(data / "web/data/weekdays/2.json", "{");
  auto changed = test::http_request(server.port(), "GET", target, {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(json::parse(changed.body)["schedules"].size(), 1u);
  EXPECT_EQ(changed.header("etag"), "\"" + sha256_hex(changed.body) + "\"");

  test::write_file(data / "web/data/index.json", "{");
  auto broken = test::http_request(server.port(), "GET", target, {{"If-None-Match", tag}});
  EXPECT_EQ(broken.status, 500);
  EXPECT_FALSE(broken.has_header("etag")) << "an error is no version of the list";
}

TEST(ShippedScheduleList, ListsEveryShippedSheet) {
  test::TempDir data;
  PageStore store{data / "web", std::nullopt, compiled_page_bundle()};
  auto response = serve_schedule_list(store);
  ASSERT_EQ(response.result_int(), 200) << response.body();
  auto catalog = json::parse(response.body());
  // The 200 asserted above means that a catalog was found, so the optional can be dereferenced.
  auto original = json::parse(*store.read_page("data/index.json"));
  // Compared as JSON values, so spacing and key order do not matter. A shipped entry whose sheet
  // is missing or does not parse would be dropped by the filter and show up here.
  EXPECT_EQ(catalog, original);
  EXPECT_EQ(catalog["defaultId"], "weekdays-203");
  // Equality alone would also hold for a catalog that had lost entries at the source, so the count
  // and the default are pinned. Adding or removing a shipped sheet means changing this number.
  EXPECT_EQ(catalog["schedules"].size(), 46u);
}

}  // namespace
}  // namespace nivo
