/*
 * Checks the JSON an editor sends for one sheet and rebuilds it as a SheetDraft, or answers 400
 * with a Russian message for the first thing found wrong. read_sheet_draft takes the header fields
 * first, then goes down through read_table, read_row, read_cells and read_cell, each of which
 * fills an output object with known keys only. Inside that chain an empty Refusal means "go on",
 * and a filled one is passed straight up. Nothing is stored here and no state is shared between
 * calls.
 */
#include "service/sheet_draft.h"

#include "service/json_input.h"

namespace nivo::service {
namespace {

using Refusal = std::optional<ApiAnswer>;

ApiAnswer bad(std::string message) {
  return answer_error(400, std::move(message));
}

// Turns zero-based indexes into the numbers an editor counts by: row 0, cell 2 is named row 1,
// cell 3. The cell number counts list entries, not columns, so a wide cell before it does not
// shift it.
std::string where(std::size_t row, std::size_t cell) {
  return "Строка " + std::to_string(row + 1) + ", клетка " + std::to_string(cell + 1);
}

// A plain one-line text of at most `max_chars`; a refusal names `what`.
Refusal check_text(const ordered_json& value, const std::string& what, std::size_t max_chars) {
  if (!value.is_string()) return bad(what + ": ожидался текст");
  const auto& text = value.get_ref<const std::string&>();
  // The limit is in characters, not bytes: a Cyrillic letter takes two bytes in UTF-8, so
  // text.size() would halve the room for Russian text.
  if (utf8_length(text) > max_chars)
    return bad(what + ": не длиннее " + std::to_string(max_chars) + " символов");
  if (!is_plain_text(text, false)) return bad(what + ": недопустимые символы");
  return std::nullopt;
}

// Accepts just what sheet_minutes can read: "05:40" and "25:10" pass, "5:40" and "30:00" do not.
// The event derivation reads table times without testing the result again, so this check must not
// be looser than sheet_minutes.
Refusal check_time(const ordered_json& value, const std::string& what) {
  if (!value.is_string() || !sheet_minutes(value.get_ref<const std::string&>()))
    return bad(what + ": время пишется ЧЧ:ММ, не позже 29:59");
  return std::nullopt;
}

// An empty text passes and means "no mark"; the callers leave it out or put their default in its
// place.
Refusal check_mark(const ordered_json& value, const std::string& what) {
  if (!value.is_string()) return bad(what + ": неизвестная отметка");
  const auto& mark = value.get_ref<const std::string&>();
  if (mark != "lunch" && mark != "change" && mark != "hidden" && !mark.empty())
    return bad(what + ": неизвестная отметка «" + mark + "»");
  return std::nullopt;
}

// One cell in the file's key order; returns how many columns it covers.
std::variant<std::size_t, ApiAnswer> read_cell(const ordered_json& source, std::size_t columns,
                                               const std::string& what, ordered_json& cell) {
  if (!source.is_object()) return bad(what + ": ожидался объект");
  // The cell is built afresh, so unknown keys are dropped and the keys come out in one fixed order
  // whatever order the editor sent.
  cell = ordered_json::object();
  if (source.contains("time") && source.contains("arrive"))
    return bad(what + ": либо время, либо прибытие и отправление");
  if (source.contains("time")) {
    if (auto no = check_time(source["time"], what)) return *no;
    cell["time"] = source["time"];
  }
  // Either key alone makes both required. The event derivation looks only for "arrive" and then
  // reads "leave" as well, so a half pair must not get through.
  if (source.contains("arrive") || source.contains("leave")) {
    if (source.contains("time")) return bad(what + ": либо время, либо прибытие и отправление");
    for (const char* key : {"arrive", "leave"}) {
      if (!source.contains(key)) return bad(what + ": нужны прибытие и отправление");
      if (auto no = check_time(source[key], what)) return *no;
      cell[key] = source[key];
    }
  }
  if (source.contains("empty")) {
    if (!source["empty"].is_boolean()) return bad(what + ": поле empty должно быть true или false");
    // A false value is left out, so a missing "empty" and a false one are stored alike.
    if (source["empty"].get<bool>()) cell["empty"] = true;
  }
  if (source.contains("note")) {
    if (auto no = check_text(source["note"], what, 80)) return *no;
    cell["note"] = source["note"];
  }
  std::size_t span = 1;
  if (source.contains("span")) {
    const auto& value = source["span"];
    // The type test comes first because get on a text would throw. A value of 2.0 is refused too,
    // since it is not an integer in the parsed JSON.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
        value.get<std::int64_t>() > static_cast<std::int64_t>(columns))
      return bad(what + ": ширина клетки — целое число от 1 до " + std::to_string(columns));
    span = value.get<std::size_t>();
    // A width of 1 is the default and is not written, but it is still returned to be counted.
    if (span > 1) cell["span"] = span;
  }
  if (source.contains("mark")) {
    if (auto no = check_mark(source["mark"], what)) return *no;
    if (!source["mark"].get_ref<const std::string&>().empty()) cell["mark"] = source["mark"];
  }
  // A cell with nothing to say is written as {"empty": true}. This has to follow all the other
  // keys: a cell with only a span of 3 is not bare and stays {"span": 3}.
  if (cell.empty()) cell["empty"] = true;
  return span;
}

// `width` bounds the sum of the spans, `columns` the span of one cell. In a handover row of a
// 7-column table the width is 4, so a single cell of span 5 passes read_cell and is refused here.
// Rows that cover less than the width are accepted.
Refusal read_cells(const ordered_json& source, std::size_t row, std::size_t width,
                   std::size_t columns, ordered_json& cells) {
  if (!source.is_array()) return bad("Строка " + std::to_string(row + 1) + ": клетки — это список");
  cells = ordered_json::array();
  std::size_t covered = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    ordered_json cell;
    auto span = read_cell(source[i], columns, where(row, i), cell);
    if (auto* no = std::get_if<ApiAnswer>(&span)) return *no;
    covered += std::get<std::size_t>(span);
    if (covered > width)
      return bad("Строка " + std::to_string(row + 1) + ": клеток больше, чем столбцов");
    cells.push_back(std::move(cell));
  }
  return std::nullopt;
}

Refusal read_row(const ordered_json& source, std::size_t index, std::size_t columns,
                 ordered_json& row) {
  const std::string what = "Строка " + std::to_string(index + 1);
  if (!source.is_object()) return bad(what + ": ожидался объект");
  std::string kind;
  // A null kind counts as absent, which means an ordinary row of cells.
  if (source.contains("kind") && !source["kind"].is_null()) {
    if (!source["kind"].is_string()) return bad(what + ": неизвестный вид строки");
    kind = source["kind"].get<std::string>();
  }
  row = ordered_json::object();
  if (kind == "banner" || kind == "handover") {
    row["kind"] = kind;
    // A missing note is treated as an empty text, so banner and handover rows always carry the
    // key.
    const ordered_json note = source.contains("note") ? source["note"] : ordered_json("");
    if (auto no = check_text(note, what, 200)) return *no;
    std::string mark;
    if (source.contains("mark")) {
      if (auto no = check_mark(source["mark"], what)) return *no;
      mark = source["mark"].get<std::string>();
    }
    if (kind == "banner") {
      row["note"] = note;
      if (!mark.empty()) row["mark"] = mark;
      return std::nullopt;
    }
    // Unlike a banner, a handover row always has a mark: a missing or empty one becomes "lunch".
    row["mark"] = mark.empty() ? "lunch" : mark;
    row["note"] = note;
    // Handover cells belong to the right half, which gets the odd column: with 7 columns, half is
    // 3 and the cells may cover 4. TableReader starts such a row at the same column, so the two
    // divisions must stay alike.
    std::size_t half = columns / 2;
    ordered_json cells;
    if (auto no = read_cells(source.contains("cells") ? source["cells"] : ordered_json::array(),
                             index, columns - half, columns, cells))
      return no;
    row["cells"] = std::move(cells);
    return std::nullopt;
  }
  if (!kind.empty()) return bad(what + ": неизвестный вид строки «" + kind + "»");
  if (!source.contains("cells")) return bad(what + ": нет клеток");
  ordered_json cells;
  if (auto no = read_cells(source["cells"], index, columns, columns, cells)) return no;
  row["cells"] = std::move(cells);
  return std::nullopt;
}

Refusal read_table(const ordered_json& source, ordered_json& table) {
  if (!source.is_object()) return bad("Таблица: ожидался объект");
  // Presence is tested before each access because operator[] on a const JSON object must not be
  // given a missing key.
  if (!source.contains("columns") || !source["columns"].is_array() || !source.contains("rows") ||
      !source["rows"].is_array())
    return bad("Таблица: нужны списки столбцов и строк");
  const auto& columns = source["columns"];
  const auto& rows = source["rows"];
  if (columns.empty()) return bad("Таблица: нет ни одного столбца");
  if (columns.size() > kMaxSheetColumns || rows.size() > kMaxSheetRows)
    return bad("Слишком большая таблица: не больше " + std::to_string(kMaxSheetRows) + " строк и " +
               std::to_string(kMaxSheetColumns) + " столбцов");
  for (const auto& column : columns)
    if (auto no = check_text(column, "Название столбца", 40)) return no;
  table = ordered_json::object();
  table["columns"] = columns;
  table["rows"] = ordered_json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ordered_json row;
    if (auto no = read_row(rows[i], i, columns.size(), row)) return no;
    table["rows"].push_back(std::move(row));
  }
  return std::nullopt;
}

// A start or end time: one text, or a list of texts for a two-part duty.
// Typed texts are kept as they are, but a time beyond 29:59 is refused.
Refusal read_duty_times(const ordered_json& value, const std::string& what) {
  // Splits one text at commas and checks the range of each part shaped like a time: one or two
  // digits, ":" or ".", two digits. In "04:42, 30:10" the second part is refused. Other wording
  // passes here, and derive_sheet_events reports it later if it cannot read it.
  auto check_item = [&](const ordered_json& item) -> Refusal {
    if (auto no = check_text(item, what, 40)) return no;
    std::string text = item.get<std::string>();
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing comma yields one last empty part, which
    // passes. Without a comma, comma - start is a huge count that substr cuts off at the end of
    // the text.
    while (start <= text.size()) {
      auto comma = text.find(',', start);
      std::string part = trim(text.substr(start, comma - start));
      auto sep = part.find_first_of(":.");
      if (sep != std::string::npos && sep > 0 && sep <= 2 && part.size() == sep + 3 &&
          part.find_first_not_of("0123456789", 0) == sep &&
          part.find_first_not_of("0123456789", sep + 1) == std::string::npos) {
        // The shape test above leaves at most two digits on each side, so stoi can neither throw
        // nor overflow.
        int hours = std::stoi(part.substr(0, sep));
        int minutes = std::stoi(part.substr(sep + 1));
        if (hours > 29 || minutes > 59)
          return bad(what + ": время «" + part + "» — не позже 29:59");
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return std::nullopt;
  };
  if (value.is_array()) {
    if (value.size() > 4) return bad(what + ": не больше четырёх частей");
    for (const auto& item : value)
      if (auto no = check_item(item)) return no;
    return std::nullopt;
  }
  return check_item(value);
}

// Checks the shape only, ten characters with hyphens at places 4 and 7, not the calendar: a month
// of 13 passes.
bool is_date_or_empty(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

struct HeaderField {
  const char* key;
  const char* what;
  std::size_t max_chars;
};

// The order here is the order of the keys in draft.fields, whatever order the request had.
constexpr HeaderField kHeaderFields[] = {
    {"exit", "Номер выхода", 16}, {"route", "Маршрут", 16},           {"depot", "Депо", 60},
    {"dayType", "День", 40},      {"validFrom", "Дата", 10},          {"startTime", "Начало", 40},
    {"endTime", "Конец", 40},     {"startPoint", "Пункт начала", 60},
};

}  // namespace

// No dot, slash or capital letter is allowed, which lets the store use an id as a file name
// without it leaving its directory.
bool is_sheet_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::variant<SheetDraft, ApiAnswer> read_sheet_draft(const std::string& body) {
  // Depth is measured on the raw text, before parse builds a nested value from it.
  if (json_nests_deeper_than(body, kMaxJsonDepth)) return answer_error(400, kTooDeepJson);
  ordered_json source = ordered_json::parse(body, nullptr, false);
  if (source.is_discarded()) return answer_error(400, "Неверный JSON в запросе");
  if (!source.is_object()) return answer_error(400, "Ожидался JSON-объект");

  SheetDraft draft;
  // A missing, null or empty id all mean a new sheet.
  if (source.contains("id") && !source["id"].is_null() && source["id"] != "") {
    if (!source["id"].is_string() || !is_sheet_id(source["id"].get<std::string>()))
      return bad("Неверный id графика");
    draft.id = source["id"].get<std::string>();
  }
  if (!source.contains("group") || !source["group"].is_string())
    return bad("Не указан день графика");
  draft.group = source["group"].get<std::string>();
  if (draft.group != "weekdays" && draft.group != "weekends")
    return bad("Неизвестный день «" + draft.group + "»: нужны будни или выходные");

  for (const auto& field : kHeaderFields) {
    // A field that was not sent is skipped, not blanked: when an existing sheet is saved, its
    // stored value stays.
    if (!source.contains(field.key)) continue;
    const auto& value = source[field.key];
    std::string key = field.key;
    if (key == "startTime" || key == "endTime") {
      if (auto no = read_duty_times(value, field.what)) return *no;
    } else if (auto no = check_text(value, field.what, field.max_chars)) {
      return *no;
    }
    if (key == "validFrom" && !is_date_or_empty(value.get<std::string>()))
      return bad("Дата: нужна дата ГГГГ-ММ-ДД");
    draft.fields[field.key] = value;
  }
  // The exit is required for existing sheets too. It is trimmed before the test, so spaces alone
  // are refused, and it is stored trimmed.
  if (!draft.fields.contains("exit") || trim(draft.fields["exit"].get<std::string>()).empty())
    return bad("Укажите номер выхода");
  draft.fields["exit"] = trim(draft.fields["exit"].get<std::string>());
  if (!source.contains("table")) return bad("Нет таблицы графика");
  ordered_json table;
  if (auto no = read_table(source["table"], table)) return *no;
  // Added last, so the table follows the header fields.
  draft.fields["table"] = std::move(table);
  return draft;
}

}  // namespace nivo::service
