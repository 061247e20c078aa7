#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nivo {

// What the view may load, and which addresses go to the desktop's browser.
struct LinkPolicy {
  std::string page_origin;    // "http://127.0.0.1:PORT", no trailing "/"
  std::string public_origin;  // where the published downloads live
};

struct NavigationDecision {
  bool allow = false;
  std::optional<std::string> open_externally;  // hand this URL to the desktop
};

// True when `url` is a document of the page origin.  A bare text prefix is
// not enough: "http://127.0.0.1:47321@elsewhere/" and a longer port are not.
bool is_page_origin_url(std::string_view page_origin, std::string_view url);

// The public address of a published download that `url` links to, if any.
std::optional<std::string> download_link_target(const LinkPolicy& policy, std::string_view url);

// Local documents load (except download links, which open the public
// download); http and https go to the browser; anything else is dropped.
NavigationDecision decide_navigation(const LinkPolicy& policy, std::string_view url);

}  // namespace nivo
