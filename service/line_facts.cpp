/*
 * Reads a JSON document into two lookup maps and answers queries from them. The shared instance is
 * parsed from the page bundle at its first use and stays unchanged afterwards, so its readers need
 * no lock. Unknown keys give empty results instead of errors.
 */
#include "service/line_facts.h"

#include <nlohmann/json.hpp>

#include "pages/page_bundle.h"

namespace nivo::service {

std::string_view LineFacts::stop_of(std::string_view head) const {
  auto it = column_stops.find(head);
  // The view points into the map's own string, so it must not outlive these facts.
  return it == column_stops.end() ? std::string_view() : std::string_view(it->second);
}

std::vector<std::string> LineFacts::columns_of(std::string_view route) const {
  auto it = route_columns.find(route);
  return it == route_columns.end() ? std::vector<std::string>() : it->second;
}

LineFacts parse_line_facts(std::string_view text) {
  LineFacts facts;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return facts;
  if (auto columns = document.find("columns"); columns != document.end() && columns->is_object()) {
    for (const auto& [head, column] : columns->items()) {
      if (!column.is_object()) continue;
      auto stop = column.find("stop");
      if (stop != column.end() && stop->is_string())
        facts.column_stops.emplace(head, stop->get<std::string>());
    }
  }
  if (auto routes = document.find("routes"); routes != document.end() && routes->is_object()) {
    for (const auto& [route, heads] : routes->items()) {
      if (!heads.is_array()) continue;
      std::vector<std::string> names;
      for (const auto& head : heads)
        if (head.is_string()) names.push_back(head.get<std::string>());
      // A route whose array holds no strings is still stored, with an empty list, which columns_of
      // returns just as for an unknown route.
      facts.route_columns.emplace(route, std::move(names));
    }
  }
  return facts;
}

const LineFacts& line_facts() {
  static const LineFacts facts = [] {
    const std::string_view* bytes = find_bundle_file(compiled_page_bundle(), "data/stops.json");
    return bytes ? parse_line_facts(*bytes) : LineFacts{};
  }();
  return facts;
}

}  // namespace nivo::service
