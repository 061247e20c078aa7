#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace nivo {

// What tells one version of a file from another without reading it: any
// write or replacement changes the identity, size or one of the times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// The regular file at `relative` below `root`, opened for reading, with its
// size; an invalid descriptor when it is missing, not a regular file, or
// reached through a link that leads out of `root`.
struct OpenedFile {
  FileDescriptor descriptor;
  std::uint64_t size = 0;
  FileStamp stamp;
};
OpenedFile open_file_beneath(const std::filesystem::path& root, std::string_view relative);

// The same below a directory opened once with open_directory(): no lookup of
// the root itself on every call.  `root` is its path, for kernels without
// openat2.
OpenedFile open_file_beneath(const FileDescriptor& directory, const std::filesystem::path& root,
                             std::string_view relative);

// What open_file_beneath does where the kernel has no openat2: both paths
// resolved and compared.  Racier (a link swapped in between is followed), so
// used only there.
OpenedFile open_file_by_canonical_paths(const std::filesystem::path& root,
                                        std::string_view relative);

// A directory held open to look files up beneath it; invalid when missing.
FileDescriptor open_directory(const std::filesystem::path& path);

// The whole content of an open regular file, read from its start.
std::optional<std::string> read_whole_file(const FileDescriptor& file);

// The whole content of the regular file at `relative` below `root`, or
// nothing when it is missing, not a regular file, unreadable, or reached
// through a link that leads out of `root`.
std::optional<std::string> read_file_beneath(const std::filesystem::path& root,
                                             std::string_view relative);

}  // namespace nivo
