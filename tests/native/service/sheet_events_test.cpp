// The movement timeline mirrored from a sheet's table.
#include <gtest/gtest.h>

#include <functional>

#include "pages/page_bundle.h"
#include "service/sheet_events.h"

namespace nivo::test {
namespace {

using service::derive_sheet_events;
using service::ordered_json;

// Reads a data file from the page bundle compiled into the program; a name that is not there gives
// a null value, which the callers' assertions catch. ordered_json keeps the keys in file order.
ordered_json shipped(const std::string& file) {
  const std::string_view* bytes = find_bundle_file(compiled_page_bundle(), "data/" + file);
  if (!bytes) return {};
  return ordered_json::parse(*bytes);
}

// The first place two timelines part, for a readable failure.
std::string first_difference(const ordered_json& got, const ordered_json& want) {
  // Runs to the longer of the two lengths, so a timeline that merely stops early is reported too,
  // with "(none)" on the shorter side.
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    std::string a = i < got.size() ? got[i].dump() : "(none)";
    std::string b = i < want.size() ? want[i].dump() : "(none)";
    if (a != b) return "event " + std::to_string(i) + ": derived " + a + ", shipped " + b;
  }
  return {};
}

TEST(SheetEvents, EveryShippedSheetDerivesItsShippedEvents) {
  ordered_json index = shipped("index.json");
  ASSERT_TRUE(index.contains("schedules"));
  int derived_sheets = 0;
  for (const auto& item : index["schedules"]) {
    ordered_json sheet = shipped(item["file"].get<std::string>());
    ASSERT_TRUE(sheet.is_object()) << item["file"];
    ordered_json table_only = sheet;
    // The shipped events are taken out of the input, so the derivation has only the table and the
    // header to work from and cannot pass by copying the answer.
    table_only["events"] = ordered_json::array();
    auto derived = derive_sheet_events(table_only);
    ASSERT_TRUE(derived.ok()) << item["id"] << ": " << derived.problem;
    EXPECT_EQ(derived.events, sheet["events"])
        << item["id"] << ": " << first_difference(derived.events, sheet["events"]);
    // Counts sheets with a real timeline, because the comparison above would also pass if both
    // sides were empty. The total below pins how many sheets may be without one.
    if (!sheet["events"].empty()) ++derived_sheets;
  }
  EXPECT_EQ(derived_sheets, static_cast<int>(index["schedules"].size()) - 2)
      << "every sheet but the two lunch summaries has a timeline";
}

// Looks for one event with exactly this time, stop and mode, anywhere in the list; the order of
// events is not checked here.
bool has_event(const ordered_json& events, const char* t, const char* stop, const char* mode) {
  for (const auto& event : events)
    if (event["t"] == t && event["stop"] == stop && event["mode"] == mode) return true;
  return false;
}

// Row and cell both count from 0. The reference is writable, and nlohmann's non-const operator[]
// pads an array with nulls when the index lies past its end, so a wrong index adds cells instead
// of failing.
ordered_json& cell(ordered_json& sheet, int row, int index) {
  return sheet["table"]["rows"][row]["cells"][index];
}

// One edit to a shipped sheet and what must then hold. `edit` changes the sheet before the
// derivation, and `check` sees only the derived events.
struct EditedCase {
  const char* name;
  const char* file;
  std::function<void(ordered_json&)> edit;
  std::function<void(const ordered_json&)> check;
};

TEST(SheetEvents, EditedTablesMoveTheTimeline) {
  const std::vector<EditedCase> cases = {
      {"a passing time", "weekdays/203.json",
       [](ordered_json& s) {
         // The whole cell is replaced, so any other keys it had are gone as well.
         cell(s, 0, 3) = {{"time", "05:57"}};
       },
       [](const ordered_json& e) {
         EXPECT_TRUE(has_event(e, "05:57", "monolit", "run"));
         // The old time must disappear: an edit moves the event and does not add a second one.
         EXPECT_FALSE(has_event(e, "05:56", "monolit", "run"));
       }},
      {"a stand becomes a lunch", "weekdays/203.json",
       [](ordered_json& s) { cell(s, 1, 4)["mark"] = "lunch"; },
       [](const ordered_json& e) {
         // With the mark, 07:43 opens a lunch, and 07:47 no longer sets the vehicle running at
         // this stop.
         EXPECT_TRUE(has_event(e, "07:43", "vgtz", "lunch"));
         EXPECT_FALSE(has_event(e, "07:47", "vgtz", "run")) << "the lunch lasts to the next time";
       }},
      {"the lunch mark taken off", "weekdays/203.json",
       [](ordered_json& s) { cell(s, 2, 4).erase("mark"); },
       [](const ordered_json& e) {
         // Without the mark the cell is an ordinary stand, so both of its times come out as runs.
         EXPECT_TRUE(has_event(e, "09:19", "vgtz", "run"));
         EXPECT_TRUE(has_event(e, "09:29", "vgtz", "run"));
       }},
      {"a start typed as 5.38", "weekdays/203.json",
       [](ordered_json& s) { s["startTime"] = "5.38"; },
       [](const ordered_json& e) {
         // A dot for the colon and a missing leading zero are accepted, and the event carries the
         // normal form: "5.38" becomes "05:38".
         EXPECT_EQ(e[0], (ordered_json{{"t", "05:38"}, {"stop", "depot"}, {"mode", "run"}}));
       }},
      {"a later end", "weekdays/203.json", [](ordered_json& s) { s["endTime"] = "24:10"; },
       [](const ordered_json& e) {
         // Times after midnight go on past 24 and are not wrapped to "00:10", so the end stays
         // later than the evening times.
         EXPECT_EQ(e.back(), (ordered_json{{"t", "24:10"}, {"stop", "depot"}, {"mode", "off"}}));
       }},
      {"route 13 lunch in the depot", "weekdays/r13-208.json",
       [](ordered_json& s) {
         // Finds the first row with a lunch in its fourth cell, passing over rows that have no
         // cells or too few, and edits that row alone.
         for (auto& row : s["table"]["rows"]) {
           if (row.contains("cells") && row["cells"].size() > 3 &&
               row["cells"][3].value("mark", "") == "lunch") {
             row["cells"][3]["leave"] = "11:40";
             break;
           }
         }
       },
       [](const ordered_json& e) {
         // The lunch still begins at 11:03, and the added `leave` time gives the run that ends it
         // at 11:40.
         EXPECT_TRUE(has_event(e, "11:03", "depot", "lunch"));
         EXPECT_TRUE(has_event(e, "11:40", "depot", "run"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read afresh for each case, so one edit cannot leak into the next.
    ordered_json sheet = shipped(c.file);
    c.edit(sheet);
    auto derived = derive_sheet_events(sheet);
    // ASSERT leaves the whole test, so a failed derivation here also skips the cases after it; the
    // trace names the case that failed.
    ASSERT_TRUE(derived.ok()) << derived.problem;
    c.check(derived.events);
  }
}

// An edit that makes the table contradictory or unreadable, with the text that the refusal must
// contain.
struct BrokenCase {
  const char* name;
  const char* file;
  std::function<void(ordered_json&)> edit;
  const char* problem;  // a part of the message
};

// The refusals are messages for the person editing the sheet, so they quote the offending value
// and place. For 902.json a single start is written over a table with two shift parts, and the
// message gives both counts: one start against two ends.
TEST(SheetEvents, TablesWithoutAValidTimelineSayWhy) {
  const std::vector<BrokenCase> cases = {
      {"a time going back", "weekdays/203.json",
       [](ordered_json& s) {
         // Row index 1 is the second row, and the message counts from 1, hence "строке 2". The new
         // 06:00 comes after a 06:59 in that same row, so time would run backwards.
         cell(s, 1, 1) = {{"time", "06:00"}};
       },
       "время идёт назад: 06:00 в строке 2 раньше, чем 06:59 в строке 2"},
      {"a start after the first time", "weekdays/203.json",
       [](ordered_json& s) { s["startTime"] = "06:00"; },
       "начало 06:00 позже первого времени 05:56"},
      {"an end before the last time", "weekdays/203.json",
       [](ordered_json& s) { s["endTime"] = "23:00"; }, "конец 23:00 раньше последнего времени"},
      {"an unreadable start", "weekdays/203.json",
       [](ordered_json& s) { s["startTime"] = "утром"; }, "не понято время начала «утром»"},
      {"one start for two parts", "weekdays/902.json",
       [](ordered_json& s) { s["startTime"] = "07:11"; },
       "в таблице 2 части смены, а в шапке времён начала 1 и конца 2"},
      {"a column without a stop", "weekdays/203.json",
       [](ordered_json& s) { s["table"]["columns"][1] = "Вокзал"; },
       "столбец «Вокзал» не связан с остановкой на карте"},
      {"no times at all", "weekdays/203.json",
       [](ordered_json& s) { s["table"]["rows"] = ordered_json::array(); },
       "в таблице нет ни одного времени"},
      {"a detour note with no depot before it", "weekdays/202.json",
       [](ordered_json& s) { s["startTime"] = "05:51"; },
       "у заметки о 14 гимназии в строке 1 нет времён до и после"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json sheet = shipped(c.file);
    c.edit(sheet);
    auto derived = derive_sheet_events(sheet);
    // EXPECT and not ASSERT, so each broken case is tried even when an earlier one fails.
    EXPECT_FALSE(derived.ok());
    EXPECT_NE(derived.problem.find(c.problem), std::string::npos) << derived.problem;
    // A refusal comes with no events at all, so a caller cannot pick up a timeline that was built
    // halfway.
    EXPECT_TRUE(derived.events.empty());
  }
}

// Having no events is not an error in itself: this sheet derives none and still reports success,
// while 203.json with its rows cleared is refused above.
TEST(SheetEvents, NoteSheetsHaveNoTimeline) {
  auto derived = derive_sheet_events(shipped("weekdays/lunches.json"));
  EXPECT_TRUE(derived.ok());
  EXPECT_TRUE(derived.events.empty());
}

// A sheet of one column holding one time, out of the depot and back.
ordered_json one_column_sheet(const std::string& head) {
  // The braces build one row with one cell. The sheet yields three events: the start at 05:00, the
  // column's stop at 05:30 and the end at 06:00, so index 1 is always the column under test.
  return ordered_json{
      {"route", "ЛМ-2"},
      {"startTime", "05:00"},
      {"endTime", "06:00"},
      {"table", {{"columns", {head}}, {"rows", {{{"cells", {{{"time", "05:30"}}}}}}}}},
      {"events", ordered_json::array()}};
}

// The expected stops are read from the file the pages ship, so a head the
// derivation does not take from that file fails here.
TEST(SheetEvents, ColumnsTimeTheStopsOfThePagesLineFacts) {
  ordered_json columns = shipped("stops.json")["columns"];
  // Guards the loop below, which would pass without checking anything if the columns were missing.
  ASSERT_GE(columns.size(), 11u);
  for (const auto& [head, column] : columns.items()) {
    auto derived = derive_sheet_events(one_column_sheet(head));
    ASSERT_TRUE(derived.ok()) << head << ": " << derived.problem;
    ASSERT_EQ(derived.events.size(), 3u) << head;
    EXPECT_EQ(derived.events[1]["stop"], column["stop"]) << head;
  }
}

// Passes its own line facts as the second argument, to show that the derivation follows them and
// not a fixed list. One column is pointed at another stop and must move there; another is erased
// and must be refused by name.
TEST(SheetEvents, ChangedLineFactsMoveTheTimeline) {
  ordered_json facts = shipped("stops.json");
  facts["columns"]["Пионерская"]["stop"] = "profsoyuz";
  facts["columns"].erase("ВГТЗ");
  auto changed = service::parse_line_facts(facts.dump());
  auto moved = derive_sheet_events(one_column_sheet("Пионерская"), changed);
  ASSERT_TRUE(moved.ok()) << moved.problem;
  EXPECT_EQ(moved.events[1]["stop"], "profsoyuz");
  auto unknown = derive_sheet_events(one_column_sheet("ВГТЗ"), changed);
  EXPECT_EQ(unknown.problem, "столбец «ВГТЗ» не связан с остановкой на карте");
  // The route's column list must come back with the same heads in the same order as in the file.
  EXPECT_EQ(changed.columns_of("ЛМ"), facts["routes"]["ЛМ"].get<std::vector<std::string>>());
}

// Wrong shapes at several depths: a list at the top, a number for the columns, a string for a
// route, a number for a stop. Parsing must not throw; it gives facts with no columns, and asking
// for a route's columns is still allowed.
TEST(SheetEvents, BrokenLineFactsNameNoColumns) {
  for (const char* text : {"", "[]", "{\"columns\": 3, \"routes\": {\"13\": \"x\"}}",
                           "{\"columns\": {\"ВГТЗ\": {\"stop\": 1}}}"}) {
    auto facts = service::parse_line_facts(text);
    EXPECT_TRUE(facts.column_stops.empty()) << text;
    EXPECT_TRUE(facts.columns_of("13").empty()) << text;
  }
}

}  // namespace
}  // namespace nivo::test
