#pragma once

#include <string>
#include <system_error>

namespace nivo {

// The operating system's words for an error, then " (os error N)".
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errno_value);

}  // namespace nivo
