#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.h"

namespace nivo {

// The script that settles command `id` in the page: the JSON value on
// success, {"message": text} on failure, both compact.
std::string done_script(std::uint64_t id, const Result<nlohmann::json>& outcome);

// The script that hands a progress percentage to the page; values above 100
// are sent as 100.
std::string progress_script(std::uint32_t percent);

}  // namespace nivo
