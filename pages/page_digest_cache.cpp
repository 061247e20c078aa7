#include "pages/page_digest_cache.h"

#include "pages/page_store.h"
#include "pages/sha256.h"

namespace nivo {
namespace {

// Far above the pages a site has; only a tree that keeps growing reaches it.
constexpr std::size_t kMaxKnown = 4096;

}  // namespace

std::string PageDigestCache::digest_of(std::string_view page_path, const PageSource& source) const {
  const bool on_disk = source.file.descriptor.valid();
  Known wanted;
  if (on_disk)
    wanted.stamp = source.file.stamp;
  else
    wanted.bundle_bytes = source.bundle_bytes.data();
  {
    std::lock_guard lock(mutex_);
    auto found = known_.find(std::string(page_path));
    if (found != known_.end() && found->second.bundle_bytes == wanted.bundle_bytes &&
        found->second.stamp == wanted.stamp) {
      return found->second.digest;
    }
  }
  // Hashed outside the lock: a large file must not hold up other pages.
  if (on_disk) {
    auto bytes = read_whole_file(source.file.descriptor);
    if (!bytes) return {};
    wanted.digest = sha256_hex(*bytes);
  } else {
    wanted.digest = sha256_hex(source.bundle_bytes);
  }
  std::lock_guard lock(mutex_);
  if (known_.size() >= kMaxKnown) known_.clear();
  known_[std::string(page_path)] = wanted;
  return wanted.digest;
}

}  // namespace nivo
