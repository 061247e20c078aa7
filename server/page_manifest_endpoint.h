#pragma once

#include <chrono>

#include "pages/responses.h"
#include "server/server_state.h"

namespace nivo {

// How long a computed manifest is handed out before it is made afresh.
inline constexpr std::chrono::seconds kManifestCacheLifetime{15};

// "/download/web.json": the manifest of the pages this server hands out.
HttpResponse serve_page_manifest(const ServerState& state);

// The same at a given moment; tests move the clock instead of waiting.
HttpResponse serve_page_manifest(const ServerState& state,
                                 std::chrono::steady_clock::time_point now);

}  // namespace nivo
