/*
 * Reads a whole regular file below a root directory while refusing paths that lead out of it.
 * read_file_beneath lets openat2 enforce the boundary during the lookup and turns to
 * read_by_canonical_paths only when the kernel lacks that call. Both ways end in read_whole, and
 * failures come back as nullopt.
 */
#include "platform/read_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace nivo {
namespace {

// Closes its descriptor on every return path; copying is disabled so that no descriptor is closed
// twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> read_whole(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    // Also needed when the size was right: a 100-byte file fills the string, and only a further
    // read with room left can return 0 and show the end.
    if (filled == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew
    auto n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// Compares whole path elements, not characters, so "/srv/database" does not count as inside
// "/srv/data".
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  auto candidate_it = candidate.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++candidate_it) {
    if (root_it->empty() && std::next(root_it) == root.end()) break;  // trailing separator
    if (candidate_it == candidate.end() || *candidate_it != *root_it) return false;
  }
  return true;
}

// For kernels without openat2: resolve both paths and compare.
std::optional<std::string> read_by_canonical_paths(const fs::path& root,
                                                   std::string_view relative) {
  std::error_code error;
  auto canonical_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  // An absolute `relative` replaces the root in this join; the check below then refuses it unless
  // it still lands inside.
  auto canonical_file = fs::canonical(canonical_root / fs::path(relative), error);
  if (error || !lies_inside(canonical_file, canonical_root)) return std::nullopt;
  Descriptor file(::open(canonical_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  return read_whole(file.get());
}

}  // namespace

std::optional<std::string> read_file_beneath(const fs::path& root, std::string_view relative) {
  Descriptor directory(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return std::nullopt;

  // The kernel refuses any step (link or "..") that would leave the root.
  open_how how{};
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; read_whole then rejects it
  // by type.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  std::string path(relative);
  long fd = ::syscall(SYS_openat2, directory.get(), path.c_str(), &how, sizeof how);
  // Only a missing system call leads to the fallback. A refusal by the kernel must stay a refusal.
  if (fd < 0 && errno == ENOSYS) return read_by_canonical_paths(root, relative);
  if (fd < 0) return std::nullopt;
  Descriptor file(static_cast<int>(fd));
  return read_whole(file.get());
}

}  // namespace nivo
