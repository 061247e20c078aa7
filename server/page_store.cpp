/*
 * Reads pages from two directories and a bundle, and lists the paths a manifest covers. A
 * requested path is normalized and checked against the deny and allow rules before a source is
 * tried. Directory reads then resolve links and confirm that the result still lies under the root.
 */
#include "server/page_store.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/utf8.h"
#include "server/page_path.h"

namespace fs = std::filesystem;

namespace nivo {
namespace {

constexpr std::array<const char*, 6> kTopFiles = {
    "index.html", "invite.html", "sw.js", "favicon.png", "favicon-32.png", "apple-touch-icon.png"};
constexpr std::array<const char*, 4> kTopDirectories = {"css", "js", "data", "admin"};

// Compares whole path components, not characters, so "/srv/web2" does not count as inside
// "/srv/web". Both paths should be canonical, since ".." and links are not resolved here.
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  auto candidate_it = candidate.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++candidate_it) {
    // A root written "/srv/web/" ends in an empty component that the candidate need not have.
    if (root_it->empty() && std::next(root_it) == root.end()) break;  // trailing separator
    if (candidate_it == candidate.end() || *candidate_it != *root_it) return false;
  }
  return true;
}

std::optional<std::string> read_whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool is_utf8_name(const fs::path& path) {
  return is_valid_utf8(path.native());
}

// Appends regular files below `relative`, as paths relative to the root such as "css/a.css".
// Entries that cannot be examined are skipped.
void walk_override_directory(const fs::path& root, const std::string& relative,
                             std::vector<std::string>& out) {
  std::error_code error;
  // symlink_status looks at the link itself, so links are left out and a link cycle cannot make
  // the recursion endless.
  auto status = fs::symlink_status(root / relative, error);
  if (error || fs::is_symlink(status)) return;
  if (fs::is_regular_file(status)) {
    out.push_back(relative);
    return;
  }
  if (!fs::is_directory(status)) return;
  fs::directory_iterator it(root / relative, error), end;
  // An error while opening or advancing ends this directory's listing; names already collected
  // stay.
  for (; !error && it != end; it.increment(error)) {
    auto name = it->path().filename();
    if (!is_utf8_name(name) || name.native().starts_with('.')) continue;
    walk_override_directory(root, relative + "/" + name.native(), out);
  }
}

}  // namespace

std::optional<std::string> read_under_root(const fs::path& root, std::string_view page_path) {
  std::error_code error;
  auto canonical_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  // Appending an absolute path would replace the root, and links may lead elsewhere, so
  // containment is checked on the resolved result. A missing file fails here.
  auto canonical_file = fs::canonical(canonical_root / fs::path(page_path), error);
  if (error) return std::nullopt;
  if (!lies_inside(canonical_file, canonical_root)) return std::nullopt;
  if (!fs::is_regular_file(canonical_file, error)) return std::nullopt;
  return read_whole_file(canonical_file);
}

PageStore::PageStore(fs::path web_dir, std::optional<fs::path> web_root_override,
                     const PageBundle& bundle)
    : web_dir_(std::move(web_dir)),
      web_root_override_(std::move(web_root_override)),
      bundle_(&bundle) {
  std::error_code ignored;
  fs::create_directories(web_dir_, ignored);
}

std::optional<std::string> PageStore::read_page(std::string_view text) const {
  auto normalized = normalize_page_path(text);
  if (!normalized.is_page()) return std::nullopt;
  const std::string& path = normalized.path;
  if (is_denied_page_path(path) || !is_allowed_page_path(path)) return std::nullopt;

  // A file that is missing or cannot be read here falls through to the next source.
  if (auto bytes = read_under_root(web_dir_, path)) return bytes;
  if (web_root_override_) {
    if (auto bytes = read_under_root(*web_root_override_, path)) return bytes;
  }
  if (auto bytes = find_bundle_file(*bundle_, path)) return std::string(*bytes);
  return std::nullopt;
}

std::vector<std::string> PageStore::list_page_paths() const {
  // Without an override directory the list comes from the bundle alone; `web_dir_` is not
  // consulted in either case.
  if (!web_root_override_) return bundle_file_paths(*bundle_);

  std::vector<std::string> out;
  const fs::path& root = *web_root_override_;
  for (const char* name : kTopFiles) {
    std::error_code error;
    if (fs::is_regular_file(root / name, error)) out.push_back(name);
  }
  for (const char* directory : kTopDirectories) {
    walk_override_directory(root, directory, out);
  }
  return out;
}

}  // namespace nivo
