#pragma once

#include <string>
#include <string_view>

#include "pages/responses.h"

namespace nivo {

// The quoted strong entity tag of bytes whose SHA-256 is `digest_hex`;
// `suffix` tells apart encodings of the same bytes.
std::string entity_tag(std::string_view digest_hex, std::string_view suffix = {});

// Whether an If-None-Match value names `tag` (weak comparison: a "W/" on
// either side does not matter) or is "*".  Repeated header lines are passed
// joined with ",".  A list that stops making sense matches nothing more.
bool none_match_hits(std::string_view if_none_match, std::string_view tag);

// Gives a 200 answer made in memory the strong entity tag of its body and
// turns it into a bodiless 304 when `if_none_match` already names it.  Other
// answers are left as they are: an error is never a version of the document.
void validate_by_body(HttpResponse& response, std::string_view if_none_match);

}  // namespace nivo
