/*
 * Keeps the drivers' table in the database and answers lookups over rows already read from it. The
 * four store methods hold the database lock for their whole run and hand back plain rows or an
 * outcome. The search and the name lookup work only on a list passed in, such as the one list()
 * returns, so they need no lock and keep that list's order in their results.
 */
#include "service/driver_directory.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "service/json_input.h"

namespace nivo::service {
namespace {

// Splits out the runs of digits as text: "7/12" gives "7" and "12". Leading zeros stay, so "007"
// and "7" are different runs, and a run of any length fits because none is turned into a number.
std::vector<std::string> digit_runs(const std::string& text) {
  std::vector<std::string> runs;
  std::string current;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      current.push_back(c);
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      // A moved-from string holds an unspecified value, so it is emptied before the next run
      // starts.
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_number_separator(char c) {
  return c == '/' || c == ',' || c == ';' || c == ' ';
}

// The number a personnel-number text starts with ("7/12" → 7, none → 0),
// read as SQL's CAST to INTEGER reads it, so the list keeps its old order.
std::int64_t leading_number(std::string_view text) {
  // Skips leading blanks and then one sign; text with no digit after them leaves the value at 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && is_digit(text[i]); ++i) {
    int digit = text[i] - '0';
    // Checked before multiplying, since signed overflow is undefined. At 922337203685477580 a
    // further 7 still fits and gives the maximum exactly, while a further 8 stops here with the
    // limit.
    if (value > (kLimit - digit) / 10) return negative ? -kLimit - 1 : kLimit;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

// Separators may stand side by side inside the text, so "7, 12" passes, while "/7" and "7/" fail
// on their end characters.
bool is_personnel_number_text(std::string_view text) {
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_digit(c) || is_number_separator(c); });
}

std::vector<DriverRow> DirectoryStore::list() {
  auto guard = db_.lock();
  Statement query(db_, "SELECT id, tab_code, name FROM drivers");
  std::vector<DriverRow> rows;
  while (query.step())
    rows.push_back({query.integer(0), query.text(1), query.text(2)});
  // Ordered here: the databases disagree on casting text and on collation.
  std::sort(rows.begin(), rows.end(), [](const DriverRow& a, const DriverRow& b) {
    // Equal numbers fall back to the text and then to the id, so the order is total: "7" comes
    // before "7/12", though both lead with 7.
    return std::tuple(leading_number(a.tab_code), std::string_view(a.tab_code), a.id) <
           std::tuple(leading_number(b.tab_code), std::string_view(b.tab_code), b.id);
  });
  return rows;
}

std::optional<DriverRow> DirectoryStore::add(DriverRow row) {
  auto guard = db_.lock();
  Statement insert(db_, "INSERT INTO drivers (tab_code, name) VALUES (?1, ?2) RETURNING id");
  insert.bind(1, row.tab_code).bind(2, row.name);
  if (!insert.step()) return std::nullopt;
  // The id comes from the row that RETURNING yields, so it is read before the statement is run to
  // its end.
  row.id = insert.integer(0);
  if (!insert.run()) return std::nullopt;
  return row;
}

DirectoryStore::Outcome DirectoryStore::change(const DriverRow& row) {
  auto guard = db_.lock();
  Statement update(db_, "UPDATE drivers SET tab_code = ?1, name = ?2 WHERE id = ?3");
  if (!update.bind(1, row.tab_code).bind(2, row.name).bind(3, row.id).run()) return Outcome::Failed;
  // A statement that ran but touched no row means that no driver has this id.
  return update.changes() == 0 ? Outcome::NotFound : Outcome::Done;
}

DirectoryStore::Outcome DirectoryStore::remove(std::int64_t id) {
  auto guard = db_.lock();
  Statement drop(db_, "DELETE FROM drivers WHERE id = ?1");
  if (!drop.bind(1, id).run()) return Outcome::Failed;
  return drop.changes() == 0 ? Outcome::NotFound : Outcome::Done;
}

std::vector<SearchHit> search_directory(const std::vector<DriverRow>& drivers,
                                        const std::string& query) {
  std::vector<SearchHit> hits;
  // An empty needle would be found in every row.
  if (query.empty()) return hits;
  std::string needle = lower_text(query);
  bool by_number =
      std::any_of(query.begin(), query.end(), [](char c) { return c >= '0' && c <= '9'; });
  for (const auto& row : drivers) {
    std::string tab = lower_text(row.tab_code);
    bool tab_matches = tab.find(needle) != std::string::npos;
    bool name_matches = lower_text(row.name).find(needle) != std::string::npos;
    if (!tab_matches && !name_matches) continue;
    if (by_number || tab_matches)
      hits.push_back({row.name, row.tab_code});
    else
      hits.push_back({row.tab_code, row.name});
    if (hits.size() == 30) break;
  }
  return hits;
}

// Compares whole runs, not substrings: "7/12" shares 12 with "12;40" but nothing with "112". A
// name held by several rows appears once, at its first place.
std::string names_for_tab(const std::vector<DriverRow>& drivers, const std::string& tab) {
  auto wanted = digit_runs(tab);
  if (wanted.empty()) return "";
  std::set<std::string> wanted_set(wanted.begin(), wanted.end());
  std::vector<std::string> names;
  for (const auto& row : drivers) {
    auto runs = digit_runs(row.tab_code);
    bool shares = std::any_of(runs.begin(), runs.end(),
                              [&](const std::string& run) { return wanted_set.count(run) > 0; });
    if (shares && std::find(names.begin(), names.end(), row.name) == names.end())
      names.push_back(row.name);
  }
  std::string joined;
  for (const auto& name : names)
    joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

}  // namespace nivo::service
