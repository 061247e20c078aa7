#pragma once

#include "server/responses.h"
#include "server/server_state.h"

namespace nivo {

// "/download/web.json": the manifest of the pages this server hands out.
HttpResponse serve_page_manifest(const ServerState& state);

}  // namespace nivo
