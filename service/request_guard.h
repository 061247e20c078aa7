#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nivo::service {

// A state-changing call from a page is accepted only from the service's own
// origins (`own`: scheme://host[:port]) and from the desktop program's
// loopback pages, whose relay passes their Origin on unchanged.
bool is_allowed_origin(std::string_view origin, const std::vector<std::string>& own);

// "application/json", with or without parameters such as a charset. A
// cross-site form cannot send it without a preflight, which is never granted.
bool is_json_content_type(std::string_view content_type);

}  // namespace nivo::service
