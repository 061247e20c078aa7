/*
 * Decides whether a Host value names this machine and whether an Origin matches that host, both
 * without regard to ASCII case.
 */
#include "server/local_host.h"

#include <algorithm>
#include <cctype>

#include "common/http_header.h"

namespace nivo {

bool is_local_host(std::string_view host) {
  std::string_view name = host;
  // In a bare "[::1]" the last colon belongs to the address, so a closing bracket means no port.
  // "[::1]:80" is cut into "[::1]" and "80".
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && !host.ends_with(']')) {
    auto port = host.substr(colon + 1);
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!digits) return false;
    name = host.substr(0, colon);
  }
  auto lowered = lower_ascii(name);
  return lowered == "127.0.0.1" || lowered == "localhost" || lowered == "[::1]";
}

bool is_page_origin(std::string_view origin, std::string_view host) {
  return lower_ascii(origin) == "http://" + lower_ascii(host);
}

}  // namespace nivo
