#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/database.h"

namespace nivo::service {

struct DriverRow {
  std::int64_t id = 0;
  std::string tab_code;
  std::string name;
};

struct SearchHit {
  std::string label;
  std::string hint;
};

// The refusal of a personnel-number text that breaks the rule; the pages say the same.
inline constexpr std::string_view kPersonnelNumberRule =
    "Табельный номер — только цифры; несколько номеров через /";

// Digits; several numbers split by "/", ",", ";" or blanks; nothing before the
// first number or after the last. The profile and the directory share it.
bool is_personnel_number_text(std::string_view text);

// The directory of drivers' personnel numbers and names.
class DirectoryStore {
 public:
  explicit DirectoryStore(Database& db) : db_(db) {}

  // In personnel-number order.
  std::vector<DriverRow> list();
  // The row with its new id; none when it could not be stored.
  std::optional<DriverRow> add(DriverRow row);
  enum class Outcome { Done, NotFound, Failed };
  Outcome change(const DriverRow& row);
  Outcome remove(std::int64_t id);

 private:
  Database& db_;
};

// A query with a digit looks for personnel numbers, one without for names;
// the bold label is always what the user looked for. At most 30 hits.
std::vector<SearchHit> search_directory(const std::vector<DriverRow>& drivers,
                                        const std::string& query);

// Names of the rows that share a personnel number with `tab`, joined by ", ".
std::string names_for_tab(const std::vector<DriverRow>& drivers, const std::string& tab);

}  // namespace nivo::service
