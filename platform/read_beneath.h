#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nivo {

// The whole content of the regular file at `relative` below `root`, or
// nothing when it is missing, not a regular file, unreadable, or reached
// through a link that leads out of `root`.
std::optional<std::string> read_file_beneath(const std::filesystem::path& root,
                                             std::string_view relative);

}  // namespace nivo
