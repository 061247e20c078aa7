// Any message a page posts: the command parser answers or refuses, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/ipc_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nivo::parse_ipc_command(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
