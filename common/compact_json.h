#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace nivo {

// JSON as the program writes it: no white space, members in byte order of
// their names (nlohmann's default object), UTF-8 kept as it is, "/" not
// escaped.  Invalid UTF-8 is replaced rather than failing the whole text.
inline std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nivo
