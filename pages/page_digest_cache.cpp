/*
 * Looks up a page's digest under its path and current version, reading and hashing the source when
 * the cache has no match.
 */
#include "pages/page_digest_cache.h"

#include "pages/page_store.h"
#include "pages/sha256.h"

namespace nivo {

std::string PageDigestCache::digest_of(std::string_view page_path, const PageSource& source) const {
  auto digest = digests_.get(page_path, version_of(source), [&]() -> std::optional<std::string> {
    auto bytes = read_source(source);
    if (!bytes) return std::nullopt;
    return sha256_hex(*bytes);
  });
  return digest.value_or(std::string());
}

}  // namespace nivo
