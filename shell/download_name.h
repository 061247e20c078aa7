#pragma once

#include <string>
#include <string_view>

namespace nivo {

// The name a download is offered under: the part after the last "/" or "\",
// without control characters, trimmed; "файл" when nothing is left, and no
// name that would mean "this folder" or "the folder above".
std::string safe_download_name(std::string_view suggested);

}  // namespace nivo
