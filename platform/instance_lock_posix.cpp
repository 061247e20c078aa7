/*
 * Claims a lock file with a non-blocking flock and tells a lock held elsewhere apart from real
 * errors.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace nivo {

Result<LockOutcome> take_instance_lock(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail(os_error_text(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return LockOutcome::Acquired;  // fd deliberately kept open
  }
  // Saved first, because close may overwrite errno and the result depends on it.
  int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) {
    return LockOutcome::HeldElsewhere;
  }
  return fail(os_error_text(error));
}

}  // namespace nivo
