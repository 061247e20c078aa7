/*
 * Formats system errors as text; the errno overload wraps its number in the generic category and
 * delegates.
 */
#include "platform/os_error.h"

#include <cstring>

namespace nivo {

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::generic_category()));
}

}  // namespace nivo
