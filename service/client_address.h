#pragma once

#include <set>
#include <string>
#include <string_view>

namespace nivo::service {

// The address a request came from. Behind a proxy the service names in
// --trusted-proxy, that is the nearest address in X-Forwarded-For that is
// not itself a trusted proxy; anyone else's X-Forwarded-For is ignored, so a
// client cannot pick the address its sign-in failures count against.
std::string client_address(const std::string& peer, std::string_view forwarded_for,
                           const std::set<std::string>& trusted_proxies);

}  // namespace nivo::service
