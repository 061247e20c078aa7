/*
 * Looks up paths through the error_code overloads of the filesystem library, so a failed lookup
 * gives nullopt or "/tmp" instead of an exception.
 */
#include "platform/process_paths.h"

#include <system_error>

namespace nivo {

std::optional<std::filesystem::path> executable_directory() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return executable.parent_path();
}

std::filesystem::path temporary_directory() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}

}  // namespace nivo
