/*
 * Answers with the page manifest as JSON, keeping its text in the cache that the server state
 * points to and rebuilding it once it has reached its lifetime.
 */
#include "server/page_manifest_endpoint.h"

#include "pages/page_manifest.h"

namespace nivo {

HttpResponse serve_page_manifest(const ServerState& state) {
  return serve_page_manifest(state, std::chrono::steady_clock::now());
}

HttpResponse serve_page_manifest(const ServerState& state,
                                 std::chrono::steady_clock::time_point now) {
  ManifestCache& cache = *state.manifest_cache;
  std::string body;
  {
    // Held while computing, so concurrent requests wait for one fresh text.
    std::lock_guard lock(cache.mutex);
    if (!cache.made || now - *cache.made >= kManifestCacheLifetime) {
      auto text = encode_manifest(local_manifest(*state.pages));
      // A failed encoding is kept as "{}" for the same lifetime.
      cache.text = text ? std::move(*text) : "{}";
      cache.made = now;
    }
    // Copied under the lock, because another request may replace the text afterwards.
    body = cache.text;
  }
  return json_response(std::move(body));
}

}  // namespace nivo
