#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_bundle.h"
#include "pages/page_digest_cache.h"
#include "platform/read_beneath.h"

namespace nivo {

// Where the bytes of a found page are: an open file on disk (`file` valid),
// or the compiled-in bundle, whose bytes live as long as the program.
struct PageSource {
  OpenedFile file;
  std::string_view bundle_bytes;

  std::uint64_t size() const { return file.descriptor.valid() ? file.size : bundle_bytes.size(); }
};

// All the bytes of a found page; nothing when the file cannot be read.
std::optional<std::string> read_source(const PageSource& source);

// The pages the server may hand out, looked up file by file in the installed
// copy, then the override directory, then the compiled-in bundle.
class PageStore {
 public:
  // Creates `web_dir` when missing; a failure shows later as "not found".
  PageStore(std::filesystem::path web_dir, std::optional<std::filesystem::path> web_root_override,
            const PageBundle& bundle = compiled_page_bundle());
  // The store keeps a reference: a temporary bundle would dangle.
  PageStore(std::filesystem::path, std::optional<std::filesystem::path>, PageBundle&&) = delete;

  // An allowed page path in the first source that has it.
  std::optional<PageSource> open_page(std::string_view text) const;

  // The bytes of an allowed page path from the first source that has it.
  std::optional<std::string> read_page(std::string_view text) const;

  // The SHA-256 of a found page's bytes, in hexadecimal; worked out once per
  // version of the file, not on every request.  Empty when unreadable.
  std::string digest_of(std::string_view page_path, const PageSource& source) const {
    return digests_.digest_of(page_path, source);
  }

  // The page paths a manifest covers (unsorted, unfiltered).
  std::vector<std::string> list_page_paths() const;

  // Opens the page directories again.  They are held open so that a request
  // does not look them up; the updater calls this once the installed copy's
  // directory exists, in case it was made anew.
  void reopen_directories() const;

  const std::filesystem::path& web_dir() const { return web_dir_; }
  const std::optional<std::filesystem::path>& web_root_override() const {
    return web_root_override_;
  }

 private:
  struct Directories {
    FileDescriptor installed;
    FileDescriptor override_root;
  };
  std::shared_ptr<const Directories> directories() const;

  std::filesystem::path web_dir_;
  std::optional<std::filesystem::path> web_root_override_;
  const PageBundle* bundle_;
  mutable std::mutex directories_mutex_;
  mutable std::shared_ptr<const Directories> directories_;
  PageDigestCache digests_;
};

}  // namespace nivo
