/*
 * Looks a page up in the installed directory, an optional override directory and the compiled-in
 * bundle, taking the first that yields a file. open_page normalises and filters the path before
 * touching any of them, and read_source turns what it found into bytes. Concurrent lookups share
 * the two directory handles as one immutable snapshot, which reopen_directories replaces under a
 * mutex.
 */
#include "pages/page_store.h"

#include <array>
#include <system_error>

#include "common/utf8.h"
#include "pages/page_path.h"
#include "platform/read_beneath.h"

namespace fs = std::filesystem;

namespace nivo {
namespace {

// These names repeat the allow lists in page_path.cpp and have to change with them: a name added
// only here is listed but not served, one added only there is served but missing from an
// override's listing.
constexpr std::array<const char*, 6> kTopFiles = {
    "index.html", "invite.html", "sw.js", "favicon.png", "favicon-32.png", "apple-touch-icon.png"};
constexpr std::array<const char*, 4> kTopDirectories = {"css", "js", "data", "admin"};

bool is_utf8_name(const fs::path& path) {
  return is_valid_utf8(path.native());
}

void walk_override_directory(const fs::path& root, const std::string& relative,
                             std::vector<std::string>& out) {
  std::error_code error;
  auto status = fs::symlink_status(root / relative, error);
  // symlink_status does not follow links, so a linked directory can neither lead the walk out of
  // the tree nor send it round in a loop.
  if (error || fs::is_symlink(status)) return;
  if (fs::is_regular_file(status)) {
    out.push_back(relative);
    return;
  }
  if (!fs::is_directory(status)) return;
  fs::directory_iterator it(root / relative, error), end;
  for (; !error && it != end; it.increment(error)) {
    auto name = it->path().filename();
    // normalize_page_path rejects such names, so listing them would name pages that cannot be
    // opened.
    if (!is_utf8_name(name) || name.native().starts_with('.')) continue;
    walk_override_directory(root, relative + "/" + name.native(), out);
  }
}

// Through the held directory; one that was missing when the store opened its
// directories is looked up on every call, so it counts once it appears.
OpenedFile open_beneath(const FileDescriptor& held, const fs::path& root, std::string_view path) {
  if (held.valid()) return open_file_beneath(held, root, path);
  return open_file_beneath(root, path);
}

}  // namespace

PageStore::PageStore(fs::path web_dir, std::optional<fs::path> web_root_override,
                     const PageBundle& bundle)
    : web_dir_(std::move(web_dir)),
      web_root_override_(std::move(web_root_override)),
      bundle_(&bundle) {
  // Creation comes before opening; otherwise the handle for a new directory would start out
  // invalid and lookups would have to go by path.
  std::error_code ignored;
  fs::create_directories(web_dir_, ignored);
  reopen_directories();
}

void PageStore::reopen_directories() const {
  auto opened = std::make_shared<Directories>();
  opened->installed = open_directory(web_dir_);
  if (web_root_override_) opened->override_root = open_directory(*web_root_override_);
  // The directories are opened before the lock is taken, so lookups wait for no more than the
  // pointer swap.
  std::lock_guard lock(directories_mutex_);
  directories_ = std::move(opened);
}

std::shared_ptr<const PageStore::Directories> PageStore::directories() const {
  std::lock_guard lock(directories_mutex_);
  return directories_;
}

std::optional<PageSource> PageStore::open_page(std::string_view text) const {
  // Callers hand in paths they have normalised already, so a request path is
  // percent-decoded twice: "/js/a%2541.js" serves "js/aA.js".  Kept, because
  // links written that way have always worked; every rule still applies to
  // the twice-decoded path, so nothing outside the roots is reachable.
  auto normalized = normalize_page_path(text);
  if (!normalized.is_page()) return std::nullopt;
  const std::string& path = normalized.path;
  if (is_denied_page_path(path) || !is_allowed_page_path(path)) return std::nullopt;

  // Holding this snapshot keeps its descriptors open until the call ends, even if
  // reopen_directories swaps in new ones meanwhile.
  auto held = directories();
  if (auto file = open_beneath(held->installed, web_dir_, path); file.descriptor.valid()) {
    return PageSource{std::move(file), {}};
  }
  if (web_root_override_) {
    auto file = open_beneath(held->override_root, *web_root_override_, path);
    if (file.descriptor.valid()) return PageSource{std::move(file), {}};
  }
  if (auto bytes = find_bundle_file(*bundle_, path)) return PageSource{{}, *bytes};
  return std::nullopt;
}

std::optional<std::string> read_source(const PageSource& source) {
  // An empty bundled file gives an empty string, which is distinct from the nothing returned on a
  // failed read.
  if (!source.file.descriptor.valid()) return std::string(source.bundle_bytes);
  return read_whole_file(source.file.descriptor);
}

std::optional<std::string> PageStore::read_page(std::string_view text) const {
  auto source = open_page(text);
  if (!source) return std::nullopt;
  return read_source(*source);
}

std::vector<std::string> PageStore::list_page_paths() const {
  // Without an override the bundle alone supplies the names; with one, the override tree alone
  // does. read_page may still take the bytes of a listed path from the installed copy.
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
