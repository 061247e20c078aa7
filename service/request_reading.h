#pragma once

#include <map>
#include <string>
#include <string_view>

namespace nivo::service {

// Query parameters, percent-decoded ("+" is a space); values that are not
// UTF-8 after decoding are left out.
std::map<std::string, std::string> parse_query(std::string_view query);

// The session token from a Cookie header value, or "".
std::string session_token_from(std::string_view cookie_header);

// "host" or "host:port" when the Host header holds nothing else.
bool is_plain_host(std::string_view host);

// The host-and-port part of an Origin value ("http://a:1" gives "a:1").
std::string_view origin_authority(std::string_view origin);

}  // namespace nivo::service
