#pragma once

#include <filesystem>
#include <optional>

namespace nivo {

// The directory that holds the running executable, when it can be found.
std::optional<std::filesystem::path> executable_directory();

// The system's directory for temporary files.
std::filesystem::path temporary_directory();

}  // namespace nivo
