#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace nivo {

// Replaces `file` with `bytes` so that a reader, or the next start after a
// crash, sees either the old content or the new one in full.
Status write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace nivo
