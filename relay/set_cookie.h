#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nivo {

// Adapts a remote cookie to the loopback origin: drops Secure and Domain and
// turns SameSite=None (refused without Secure) into SameSite=Lax.
std::string rewrite_set_cookie(std::string_view value);

// The Set-Cookie value to pass to the page, or nothing when the value holds
// bytes other than visible ASCII and tab.
std::optional<std::string> set_cookie_for_page(std::string_view value);

// Visible ASCII (0x20 to 0x7E) and tab only.
bool is_visible_ascii(std::string_view text);

}  // namespace nivo
