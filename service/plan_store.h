#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/database.h"

namespace nivo::service {

struct ShiftTab {
  std::string sheet_id;
  std::int64_t shift = 0;
  std::string day;
  std::string tab;
};

// Each user's plan (kept as the JSON text the endpoint checked) and the
// personnel numbers on each exit's shifts.
class PlanStore {
 public:
  explicit PlanStore(Database& db) : db_(db) {}

  // The stored plan text; none when the user has none.
  std::optional<std::string> plan(std::int64_t user_id);
  bool save_plan(std::int64_t user_id, const std::string& plan);

  // From `since` on, by day, sheet and shift.
  std::vector<ShiftTab> shift_tabs(const std::string& since);
  // An empty tab clears the shift.
  bool save_shift_tab(const ShiftTab& entry);

 private:
  Database& db_;
};

}  // namespace nivo::service
