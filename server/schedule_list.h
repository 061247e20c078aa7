#pragma once

#include <nlohmann/json.hpp>

#include "pages/page_store.h"
#include "pages/responses.h"

namespace nivo {

// The catalog "data/index.json", listing only the sheets that can be served
// and parsed.
HttpResponse serve_schedule_list(const PageStore& pages);

// Whether a catalog entry names a sheet file that exists and parses.
bool schedule_entry_usable(const PageStore& pages, const nlohmann::json& entry);

// JSON from bytes as a strict reader sees them: a byte-order mark is an error.
std::optional<nlohmann::json> parse_json_strictly(std::string_view bytes);
bool is_json_strictly(std::string_view bytes);

}  // namespace nivo
