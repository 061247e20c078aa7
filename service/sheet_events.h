#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "service/line_facts.h"

namespace nivo::service {

using ordered_json = nlohmann::ordered_json;

// Minutes after midnight of a sheet time "HH:MM" (hours up to 29), or
// nothing when the text is not one.
std::optional<int> sheet_minutes(std::string_view text);
std::string sheet_time_text(int minutes);

// The movement timeline of a sheet, mirrored from its paper table; when the
// table cannot be turned into a valid timeline, `problem` says why (Russian,
// shown to the editor) and `events` is empty.
struct DerivedEvents {
  ordered_json events = ordered_json::array();
  std::string problem;
  bool ok() const { return problem.empty(); }
};

// `sheet` is a sheet file whose table has already been checked for types;
// its column heads name their stops by the line facts of the pages.
DerivedEvents derive_sheet_events(const ordered_json& sheet);
DerivedEvents derive_sheet_events(const ordered_json& sheet, const LineFacts& facts);

}  // namespace nivo::service
