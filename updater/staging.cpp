/*
 * Carries update files to the web directory in two stages: bytes are first written under a staging
 * directory, then copied over the live files. Staging is prepared before any write, since
 * preparing it deletes what it held, and a file must be staged before it is installed. Failures
 * come back as a Status with a short message.
 */
#include "updater/staging.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace nivo {
namespace {

// Component-wise: "/a/bc" does not lie inside "/a/b".
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  // Stops at the first differing component or at the end of the shorter path. The comparison is
  // purely textual, so both paths must already be canonical.
  auto [root_end, candidate_at] =
      std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return root_end == root.end();
}

Status failure(std::string_view message) {
  return fail(std::string(message));
}

}  // namespace

Status prepare_staging(const fs::path& staging) {
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  std::error_code error;
  fs::create_directories(staging, error);
  if (error || !fs::is_directory(staging, error)) return failure("cannot create staging");
  return Done{};
}

Status write_staged_file(const fs::path& staging, std::string_view page_path,
                         std::string_view bytes) {
  fs::path file = staging / fs::path(page_path);
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return failure("cannot create staging directory");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // One check after close() covers a failed open, a failed write and a failed final flush, because
  // the stream keeps its error state.
  if (!out) return failure("cannot write staged file");
  return Done{};
}

Status install_staged_file(const fs::path& staging, const fs::path& web_dir,
                           std::string_view page_path) {
  fs::path target = web_dir / fs::path(page_path);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return failure("cannot create target directory");

  // A link placed inside web_dir must not carry the write elsewhere.
  auto root = fs::canonical(web_dir, error);
  if (error) return failure("cannot resolve web_dir");
  // canonical() needs an existing path, which is why the directories are created first.
  auto parent = fs::canonical(target.parent_path(), error);
  if (error || !lies_inside(parent, root)) return failure("target directory leaves web_dir");
  // The parent check does not cover the last component; symlink_status examines the link itself
  // instead of following it.
  if (fs::is_symlink(fs::symlink_status(target, error))) return failure("target is a link");

  fs::copy_file(staging / fs::path(page_path), target, fs::copy_options::overwrite_existing, error);
  if (error) return failure("cannot copy staged file");
  return Done{};
}

}  // namespace nivo
