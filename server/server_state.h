#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pages/page_store.h"
#include "relay/http_client.h"
#include "relay/page_connection.h"
#include "relay/remote_target.h"
#include "relay/tls_config.h"

namespace nivo {

// The last local page manifest and when it was made.
struct ManifestCache {
  std::mutex mutex;
  std::string text;
  std::optional<std::chrono::steady_clock::time_point> made;
};

// What every request handler of the local server sees.
struct ServerState {
  std::shared_ptr<const PageStore> pages;
  RemoteTarget remote;
  std::shared_ptr<HttpClient> http_client;
  TlsConfig tls_config;
  std::shared_ptr<ManifestCache> manifest_cache;
  ConnectionTimes times;
};

}  // namespace nivo
