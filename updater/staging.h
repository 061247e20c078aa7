#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nivo {

inline constexpr std::string_view kStagingDirectoryName = ".staging";

// Empties and recreates the staging directory.
Status prepare_staging(const std::filesystem::path& staging);

// Writes `bytes` to `staging` + `page_path`, creating parent directories.
Status write_staged_file(const std::filesystem::path& staging, std::string_view page_path,
                         std::string_view bytes);

// Copies the staged file over `web_dir` + `page_path`; the staged copy stays.
// Refuses a target that a link would lead out of `web_dir`.
Status install_staged_file(const std::filesystem::path& staging,
                           const std::filesystem::path& web_dir, std::string_view page_path);

}  // namespace nivo
