/*
 * Opens and reads regular files below a root directory, handing out the descriptor with its size
 * and stamp. Lookups go through openat2 relative to a directory descriptor, or through compared
 * canonical paths when the kernel lacks that call. Both routes end in regular_file, which drops
 * anything but a regular file. An OpenedFile with an invalid descriptor stands for every kind of
 * failure, so callers check that before reading.
 */
#include "platform/read_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace nivo {
namespace {

// Only regular files: a FIFO or device placed in the tree would block or never end.
OpenedFile regular_file(int fd) {
  OpenedFile file{FileDescriptor(fd), 0, {}};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  file.size = static_cast<std::uint64_t>(info.st_size);
  auto nanoseconds = [](const timespec& time) {
    // Widened before multiplying so the product is 64-bit: 5 s and 7 ns become 5000000007.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  file.stamp =
      FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                file.size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
  return file;
}

// `size` is only a first guess at the length; the result holds what was read up to the end of the
// file. pread leaves the descriptor's offset alone, so the same open file can be read again from
// its start.
std::optional<std::string> read_from_start(int fd, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew
    auto n = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

bool lies_inside(const fs::path& candidate, const fs::path& root) {
  auto candidate_it = candidate.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++candidate_it) {
    // A root written "/srv/site/" ends in an empty element, which has no counterpart in
    // "/srv/site/a.html" and must not count as a mismatch.
    if (root_it->empty() && std::next(root_it) == root.end()) break;  // trailing separator
    if (candidate_it == candidate.end() || *candidate_it != *root_it) return false;
  }
  return true;
}

}  // namespace

OpenedFile open_file_by_canonical_paths(const fs::path& root, std::string_view relative) {
  std::error_code error;
  auto canonical_root = fs::canonical(root, error);
  if (error) return {};
  auto canonical_file = fs::canonical(canonical_root / fs::path(relative), error);
  // Checked after links and ".." are resolved, since the text of `relative` alone does not show
  // where it leads.
  if (error || !lies_inside(canonical_file, canonical_root)) return {};
  // O_NONBLOCK lets the open return on a FIFO without a writer, so regular_file gets to reject it.
  int fd = ::open(canonical_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  return regular_file(fd);
}

FileDescriptor open_directory(const fs::path& path) {
  return FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

OpenedFile open_file_beneath(const fs::path& root, std::string_view relative) {
  // The temporary directory descriptor lives until the end of this full expression, so it stays
  // open throughout the call.
  return open_file_beneath(open_directory(root), root, relative);
}

OpenedFile open_file_beneath(const FileDescriptor& directory, const fs::path& root,
                             std::string_view relative) {
  if (!directory.valid()) return {};

  // The kernel refuses any step (link or "..") that would leave the root.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // Page paths are short: a terminated copy on the stack, not the heap.
  std::array<char, 256> short_path{};
  std::string long_path;
  const char* path = short_path.data();
  // Strictly less, to keep room for the terminator the zeroed array already holds: 255 characters
  // fit, 256 go to the string.
  if (relative.size() < short_path.size()) {
    relative.copy(short_path.data(), relative.size());
  } else {
    long_path.assign(relative);
    path = long_path.c_str();
  }
  long fd = ::syscall(SYS_openat2, directory.get(), path, &how, sizeof how);
  // Other errors are final; retrying them by canonical paths would bypass the kernel's refusal.
  if (fd < 0 && errno == ENOSYS) return open_file_by_canonical_paths(root, relative);
  if (fd < 0) return {};
  return regular_file(static_cast<int>(fd));
}

std::optional<std::string> read_whole_file(const FileDescriptor& file) {
  struct stat info {};
  // Asks for the size afresh, since the file may have changed since it was opened.
  if (!file.valid() || ::fstat(file.get(), &info) != 0) return std::nullopt;
  return read_from_start(file.get(), static_cast<std::uint64_t>(info.st_size));
}

std::optional<std::string> read_file_beneath(const fs::path& root, std::string_view relative) {
  auto file = open_file_beneath(root, relative);
  if (!file.descriptor.valid()) return std::nullopt;
  // Uses the size regular_file recorded moments ago, which saves a second fstat.
  return read_from_start(file.descriptor.get(), file.size);
}

}  // namespace nivo
