// Any Set-Cookie value from the remote: what reaches the page can never end
// or split the header line it goes out on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/set_cookie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  nivo::rewrite_set_cookie(value);
  if (auto passed = nivo::set_cookie_for_page(value)) {
    if (passed->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  }
  return 0;
}
