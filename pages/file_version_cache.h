#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/read_beneath.h"

namespace nivo {

struct PageSource;

// Which version of a page's bytes a source holds: a compiled-in file by
// where its bytes live, which never changes while the program runs; a file
// on disk by its stamp, which changes when the file is written or replaced.
struct FileVersion {
  const char* bundle_bytes = nullptr;
  FileStamp stamp;

  bool operator==(const FileVersion&) const = default;
};
FileVersion version_of(const PageSource& source);

// Something worked out from a page's bytes (a digest, a prepared file),
// kept per page path for the version it was worked out from.
template <typename Value>
class FileVersionCache {
 public:
  // The value kept for this version of the page, else `make()`'s, kept for
  // next time.  `make` runs outside the lock: working out one large file
  // does not hold up the others.  When it gives nothing (the file could not
  // be read), nothing is kept for the page.
  template <typename Make>
  std::optional<Value> get(std::string_view page_path, const FileVersion& version, Make&& make) {
    std::string key(page_path);
    {
      std::lock_guard lock(mutex_);
      auto found = entries_.find(key);
      if (found != entries_.end() && found->second.version == version) return found->second.value;
    }
    std::optional<Value> made = std::forward<Make>(make)();
    std::lock_guard lock(mutex_);
    if (!made) {
      entries_.erase(key);
      return made;
    }
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(std::move(key), Entry{version, *made});
    return made;
  }

 private:
  // Far above the pages a site has; only a tree that keeps growing reaches it.
  static constexpr std::size_t kMaxEntries = 4096;

  struct Entry {
    FileVersion version;
    Value value;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace nivo
