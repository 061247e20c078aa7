// Any URL, redirect target or remote base: parsing and the connection rules
// never crash, and nothing parsed could end or split the request line or the
// Host header it goes into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/remote_target.h"
#include "relay/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = nivo::parse_url(text)) {
    for (const auto& text : {nivo::host_header(*url), url->target}) {
      for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) std::abort();
      }
    }
  }
  auto split = text.find('\n');
  if (split != std::string_view::npos) {
    if (auto next = nivo::resolve_location(text.substr(0, split), text.substr(split + 1))) {
      if (auto url = nivo::parse_url(*next); url && url->target.find('\n') != std::string::npos) {
        std::abort();
      }
    }
  }
  nivo::remote_host(text);
  nivo::socket_url(text);
  nivo::socket_connect_address(text, std::nullopt);
  return 0;
}
