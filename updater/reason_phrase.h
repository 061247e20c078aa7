#pragma once

#include <string_view>

namespace nivo {

// The registered reason phrase of an HTTP status code, or
// "<unknown status code>" for a code that has none.
std::string_view standard_reason_phrase(unsigned code);

}  // namespace nivo
