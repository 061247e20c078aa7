#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nivo::service {

// The line's facts the service needs, from the same file the pages ship
// (data/stops.json): the stop each column head times and the column heads
// of each route's sheets.
struct LineFacts {
  std::map<std::string, std::string, std::less<>> column_stops;
  std::map<std::string, std::vector<std::string>, std::less<>> route_columns;

  // The stop a column head times, or "" when the facts do not know the head.
  std::string_view stop_of(std::string_view head) const;
  // The column heads of a route ("ЛМ-2", "ЛМ", "13"); empty for another.
  std::vector<std::string> columns_of(std::string_view route) const;
};

// Reads the file's text; members of the wrong shape are left out, so a
// broken file gives facts that name no columns rather than a crash.
LineFacts parse_line_facts(std::string_view text);

// The facts of the compiled-in pages, read once.
const LineFacts& line_facts();

}  // namespace nivo::service
