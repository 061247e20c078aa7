#pragma once

#include <optional>
#include <string>
#include <variant>

#include "service/api_types.h"
#include "service/sheet_events.h"

namespace nivo::service {

// A sheet as the editor sends it back, checked: the fields the editor
// edits, in the sheet file's order, and the table rebuilt in the file's form.
struct SheetDraft {
  std::optional<std::string> id;  // absent: a new sheet
  std::string group;
  ordered_json fields = ordered_json::object();  // exit ... startPoint, table; only those sent
};

inline constexpr std::size_t kMaxSheetColumns = 12;
inline constexpr std::size_t kMaxSheetRows = 300;

std::variant<SheetDraft, ApiAnswer> read_sheet_draft(const std::string& body);

// Sheet ids are the group, a hyphen and a Latin file name: "weekdays-r13-904n".
bool is_sheet_id(std::string_view id);

}  // namespace nivo::service
