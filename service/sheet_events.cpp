/*
 * Turns the printed table of a sheet into a list of timed stop events. derive_sheet_events lets
 * TableReader split the rows into parts of the duty, pairs the parts with the start and end times
 * of the header, has add_depot complete both ends and time_detours fill in the untimed events, and
 * then checks that time never runs backwards. Times are minutes after midnight and may run past 24
 * hours, up to 29:59. The first problem ends the work and is returned without events. Cell times
 * must have been checked beforehand, because they are read here without a test.
 */
#include "service/sheet_events.h"

#include <algorithm>
#include <vector>

#include "service/json_input.h"

namespace nivo::service {
namespace {

// 14 Гимназия lies 13 of the 21 running minutes from the depot to ВГТЗ.
constexpr int kDetourShare = 13;
constexpr int kDetourWhole = 21;

// One moment of the timeline. Cells give the modes run, lunch, change and hidden; the last event
// of a part gets off or hidden instead.
struct Event {
  int t = 0;  // negative: the detour, timed once its neighbours are known
  std::string stop;
  std::string mode;
  int row = 0;  // 1-based table row; 0 for the depot times of the header
};

using Part = std::vector<Event>;

// A missing key and a value that is not text both read as empty, so callers need no type test.
std::string text_of(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a boolean true counts. A "note" that holds text is therefore not taken for the flag of the
// same name.
bool flag_of(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string mode_of(const ordered_json& cell) {
  std::string mark = text_of(cell, "mark");
  if (mark == "lunch" || mark == "change" || mark == "hidden") return mark;
  return "run";
}

bool has_time(const ordered_json& cell) {
  return cell.contains("time") || cell.contains("arrive");
}

bool is_dashes(std::string_view text) {
  return !text.empty() && text.find_first_not_of('-') == std::string_view::npos;
}

// "---" across the row: the break between two parts of a duty.
bool is_separator(const ordered_json& row) {
  // Needs at least one cell of dashes and allows only blank cells beside it. A time or any other
  // note makes it an ordinary row, and so does a row with nothing but blanks.
  auto cells = row.find("cells");
  if (cells == row.end() || !cells->is_array()) return false;
  bool dashes = false;
  for (const auto& cell : *cells) {
    if (has_time(cell)) return false;
    std::string note = trim(text_of(cell, "note"));
    if (is_dashes(note))
      dashes = true;
    else if (!note.empty())
      return false;
  }
  return dashes;
}

// Header times: "05:40", "04:42, 16:11" or ["07:11", "16:16"]; "5.40" as
// typed into the editor is read too.
std::optional<int> loose_minutes(std::string_view text) {
  // "5.40" becomes "5:40", then "05:40", and reads as 340. Whatever still does not fit is left for
  // sheet_minutes to refuse.
  std::string value = trim(text);
  auto dot = value.find('.');
  if (dot != std::string::npos) value[dot] = ':';
  if (value.size() == 4) value = "0" + value;
  return sheet_minutes(value);
}

// Gives one time for each part of the duty, in order: "04:42, 16:11" becomes 282 and 971. One
// unreadable item spoils the whole list, since times are matched to parts by position and a gap
// would shift the rest.
std::optional<std::vector<int>> header_times(const ordered_json& sheet, const char* key) {
  auto it = sheet.find(key);
  if (it == sheet.end()) return std::nullopt;
  std::vector<std::string> items;
  if (it->is_string()) {
    std::string text = it->get<std::string>();
    std::size_t start = 0;
    while (true) {
      auto comma = text.find(',', start);
      items.push_back(text.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_string()) return std::nullopt;
      items.push_back(item.get<std::string>());
    }
  } else {
    return std::nullopt;
  }
  std::vector<int> times;
  for (const auto& item : items) {
    auto minutes = loose_minutes(item);
    if (!minutes) return std::nullopt;
    times.push_back(*minutes);
  }
  if (times.empty()) return std::nullopt;
  return times;
}

std::string describe(const Event& event) {
  if (event.row == 0) return sheet_time_text(event.t) + " в шапке";
  return sheet_time_text(event.t) + " в строке " + std::to_string(event.row);
}

DerivedEvents refused(std::string problem) {
  DerivedEvents result;
  result.problem = std::move(problem);
  return result;
}

// Reads the table row by row into the parts of the duty.
class TableReader {
 public:
  // Resolves each column head to its stop once. A head without a stop leaves an empty entry, which
  // is a problem only when a time stands in that column; the original heads are kept for that
  // message.
  TableReader(const ordered_json& sheet, const LineFacts& facts, bool r13) : r13_(r13) {
    for (const auto& column : sheet.at("table").at("columns")) {
      columns_.push_back(column.get<std::string>());
      stops_.emplace_back(facts.stop_of(trim(columns_.back())));
    }
  }

  // The parts, or a problem.
  std::string read(const ordered_json& rows) {
    // One part is always open, so parts_.back() is valid for every row.
    parts_.emplace_back();
    for (std::size_t index = 0; index < rows.size(); ++index) {
      if (auto problem = read_row(rows[index], static_cast<int>(index) + 1); !problem.empty())
        return problem;
    }
    // Only the last part can be empty, because close_part opens a new one only after a part with
    // events.
    if (parts_.back().empty()) parts_.pop_back();
    return {};
  }

  std::vector<Part>& parts() { return parts_; }

 private:
  void close_part() {
    // Separators in a row, or one before the first time, therefore create no empty parts.
    if (!parts_.back().empty()) parts_.emplace_back();
  }

  std::string read_row(const ordered_json& row, int row_number) {
    std::string kind = text_of(row, "kind");
    if (kind == "banner") {
      // A relief driver's part ends when the tram is handed over and the
      // next one starts when another is taken.
      std::string note = lower_text(trim(text_of(row, "note")));
      // The text is already in lower case; both spellings, with ё and with е, are accepted.
      if (note.starts_with("отдаёт") || note.starts_with("отдает") || note.starts_with("забирает"))
        close_part();
      return {};
    }
    if (is_separator(row)) {
      close_part();
      return {};
    }
    auto cells = row.find("cells");
    if (cells == row.end()) return {};
    // Handover cells start in the right half, as they were checked on input: with 7 columns the
    // first one stands at index 3.
    std::size_t column = kind == "handover" ? stops_.size() / 2 : 0;
    for (const auto& cell : *cells) {
      // A wide cell belongs to its leftmost column: after a cell of span 3 at column 0, the next
      // cell stands at column 3.
      std::size_t here = column;
      column += cell.contains("span") ? cell.at("span").get<std::size_t>() : 1;
      if (!has_time(cell)) {
        // A note about the гимназия becomes an event with time -1, which time_detours replaces.
        // Other cells without a time only move the column on.
        if (lower_text(text_of(cell, "note")).find("гимназ") != std::string::npos)
          parts_.back().push_back(Event{-1, "gymnasium", "run", row_number});
        continue;
      }
      if (here >= stops_.size())
        return "в строке " + std::to_string(row_number) + " время стоит правее последнего столбца";
      if (stops_[here].empty())
        return "столбец «" + columns_[here] + "» не связан с остановкой на карте";
      add_cell(cell, stops_[here], row_number);
    }
    return {};
  }

  void add_cell(const ordered_json& cell, std::string stop, int row_number) {
    std::string mode = mode_of(cell);
    Part& part = parts_.back();
    if (cell.contains("time")) {
      part.push_back(Event{*sheet_minutes(text_of(cell, "time")), stop, mode, row_number});
      return;
    }
    bool lunch = mode == "lunch";
    // Route 13 spends a lunch stand at стадион Монолит in the depot; on the
    // line routes the lunch lasts until the next time, so the printed
    // departure has no event.
    if (r13_ && lunch && stop == "stmonolit") stop = "depot";
    // The cell's mode holds from arrival, and the departure returns to "run": a lunch from 10:00
    // to 10:20 gives 600 as lunch and 620 as run.
    part.push_back(Event{*sheet_minutes(text_of(cell, "arrive")), stop, mode, row_number});
    if (!r13_ && lunch && stop == "vgtz") return;
    part.push_back(Event{*sheet_minutes(text_of(cell, "leave")), stop, "run", row_number});
  }

  bool r13_;
  std::vector<std::string> columns_;
  std::vector<std::string> stops_;
  std::vector<Part> parts_;
};

// The depot at the start and end of a part that begins or ends there: the
// header's time when no printed time is at that moment.
std::string add_depot(Part& part, int start, int end, const std::string& end_mode) {
  // Detours still have time -1 here, so both searches skip them. A part with nothing else has no
  // times to compare with the header.
  auto first = std::find_if(part.begin(), part.end(), [](const Event& e) { return e.t >= 0; });
  auto last = std::find_if(part.rbegin(), part.rend(), [](const Event& e) { return e.t >= 0; });
  if (first == part.end()) return "в одной из частей смены нет времён";
  if (start > first->t)
    return "начало " + sheet_time_text(start) + " позже первого времени " + describe(*first);
  if (end < last->t)
    return "конец " + sheet_time_text(end) + " раньше последнего времени " + describe(*last);
  // Worked out before anything is added: push_back may reallocate the part, and `first` must not
  // be used after that.
  const bool from_depot = start < first->t;
  // An end later than the last time adds a depot event. An equal end only changes the mode of the
  // last event, so no moment appears twice.
  if (end > last->t)
    part.push_back(Event{end, "depot", end_mode, 0});
  else
    last->mode = end_mode;
  if (from_depot) part.insert(part.begin(), Event{start, "depot", "run", 0});
  return {};
}

// Runs after add_depot, so a detour at the edge of a part can lean on the depot time. A detour
// already timed serves as the earlier neighbour of the next one.
std::string time_detours(Part& part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i].t >= 0) continue;
    std::optional<int> before, after;
    for (std::size_t j = i; j-- > 0 && !before;)
      if (part[j].t >= 0) before = part[j].t;
    for (std::size_t j = i + 1; j < part.size() && !after; ++j)
      if (part[j].t >= 0) after = part[j].t;
    if (!before || !after || *after < *before)
      return "у заметки о 14 гимназии в строке " + std::to_string(part[i].row) +
             " нет времён до и после";
    // Adding half the divisor rounds to the nearest minute: a gap of 11 gives (143 + 10) / 21 = 7,
    // where plain division would give 6. From 08:00 to 08:21 the detour falls at 08:13.
    part[i].t = *before + ((*after - *before) * kDetourShare + kDetourWhole / 2) / kDetourWhole;
  }
  return {};
}

std::string parts_word(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " часть" : count < 5 ? " части" : " частей");
}

}  // namespace

// Length and colon are tested before the digits are indexed. "25:10" gives 1510, so times after
// midnight still sort after those of the evening.
std::optional<int> sheet_minutes(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (std::size_t i : {0, 1, 3, 4})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int hours = (text[0] - '0') * 10 + (text[1] - '0');
  int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 29 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

std::string sheet_time_text(int minutes) {
  // Prefilled with colons, so position 2 needs no write: 1510 gives "25:10".
  std::string text(5, ':');
  int hours = minutes / 60;
  text[0] = static_cast<char>('0' + hours / 10);
  text[1] = static_cast<char>('0' + hours % 10);
  text[3] = static_cast<char>('0' + minutes % 60 / 10);
  text[4] = static_cast<char>('0' + minutes % 10);
  return text;
}

DerivedEvents derive_sheet_events(const ordered_json& sheet) {
  return derive_sheet_events(sheet, line_facts());
}

DerivedEvents derive_sheet_events(const ordered_json& sheet, const LineFacts& facts) {
  // A sheet flagged as a note gives no events and no problem, so ok() is true and save() empties
  // its event list.
  if (flag_of(sheet, "note")) return {};
  const bool r13 = trim(text_of(sheet, "route")) == "13";
  TableReader reader(sheet, facts, r13);
  if (auto problem = reader.read(sheet.at("table").at("rows")); !problem.empty())
    return refused(problem);
  auto& parts = reader.parts();
  if (parts.empty()) return refused("в таблице нет ни одного времени");

  auto starts = header_times(sheet, "startTime");
  auto ends = header_times(sheet, "endTime");
  if (!starts) return refused("не понято время начала «" + text_of(sheet, "startTime") + "»");
  if (!ends) return refused("не понято время конца «" + text_of(sheet, "endTime") + "»");
  // Parts and header times pair up by position, so the counts must agree: a table with one break
  // needs two starts and two ends.
  if (starts->size() != parts.size() || ends->size() != parts.size())
    return refused("в таблице " + parts_word(parts.size()) + " смены, а в шапке времён начала " +
                   std::to_string(starts->size()) + " и конца " + std::to_string(ends->size()));

  // Relief exits leave the duty after each part; the night exit rests
  // between its parts and leaves after the last.
  const bool relief = flag_of(sheet, "relief");
  const bool night = r13 && text_of(sheet, "exit").ends_with("н");
  DerivedEvents result;
  // Kept across parts, so a part cannot start before the previous one ended. The pointer stays
  // valid because a part no longer grows once its events are walked.
  const Event* previous = nullptr;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // On the night exit the first part ends with "off" and later ones with "hidden"; on relief
    // exits every part ends with "hidden".
    std::string end_mode = relief || (night && k > 0) ? "hidden" : "off";
    if (auto problem = add_depot(parts[k], (*starts)[k], (*ends)[k], end_mode); !problem.empty())
      return refused(problem);
    if (auto problem = time_detours(parts[k]); !problem.empty()) return refused(problem);
    for (const auto& event : parts[k]) {
      // Equal times are allowed; only a step back is refused.
      if (previous && event.t < previous->t)
        return refused("время идёт назад: " + describe(event) + " раньше, чем " +
                       describe(*previous));
      previous = &event;
      result.events.push_back(ordered_json{
          {"t", sheet_time_text(event.t)}, {"stop", event.stop}, {"mode", event.mode}});
    }
  }
  return result;
}

}  // namespace nivo::service
