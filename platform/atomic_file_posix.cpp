#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/os_error.h"

namespace nivo {
namespace {

// A write may take fewer bytes than asked, so the loop continues with the rest; an interrupted
// call is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path staged = file;
  // Staging beside the target keeps both names in one directory, as rename cannot cross file
  // systems.
  staged += ".new-" + std::to_string(::getpid());
  FileDescriptor out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return fail(os_error_text(errno));
  // Syncing before the rename keeps the new name from pointing at unwritten data after a crash.
  if (!write_all(out.get(), bytes) || ::fsync(out.get()) != 0 ||
      ::rename(staged.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(staged.c_str());
    return fail(os_error_text(error));
  }
  return Done{};
}

}  // namespace nivo
