#pragma once

#include <string_view>

namespace nivo {

// Whether a Host header (or the authority of an absolute-form target) names
// this machine by its loopback literal or "localhost", with any port.  Pages
// reach the server only that way; any other name means a foreign site
// resolved its own name to loopback (DNS rebinding).
bool is_local_host(std::string_view host);

// Whether a browser's Origin header is the page origin of a request that
// arrived with this (already accepted) Host.
bool is_page_origin(std::string_view origin, std::string_view host);

}  // namespace nivo
