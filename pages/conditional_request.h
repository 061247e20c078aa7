#pragma once

#include <string>
#include <string_view>

namespace nivo {

// The quoted strong entity tag of bytes whose SHA-256 is `digest_hex`;
// `suffix` tells apart encodings of the same bytes.
std::string entity_tag(std::string_view digest_hex, std::string_view suffix = {});

// Whether an If-None-Match value names `tag` (weak comparison: a "W/" on
// either side does not matter) or is "*".  Repeated header lines are passed
// joined with ",".  A list that stops making sense matches nothing more.
bool none_match_hits(std::string_view if_none_match, std::string_view tag);

}  // namespace nivo
