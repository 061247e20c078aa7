#include "shell/fatal_error.h"

#include <cstdio>
#include <cstdlib>

namespace nivo {

[[noreturn]] void show_fatal_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Worker threads may be running: leave without static destructors.
  std::_Exit(1);
}

}  // namespace nivo
