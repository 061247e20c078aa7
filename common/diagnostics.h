#pragma once

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>

namespace nivo {

// With NIVO_LOG=1 the program says on standard error why a request, the chat
// bridge or an update failed, so that support can tell why "Нет связи с
// сервером" showed.  Without it nothing is written.
inline bool diagnostics_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("NIVO_LOG");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

// One line: "nivo-lm2: <what>: <detail>".
inline void log_failure(std::string_view what, std::string_view detail) {
  if (!diagnostics_enabled()) return;
  static std::mutex one_line_at_a_time;
  std::lock_guard lock(one_line_at_a_time);
  std::cerr << "nivo-lm2: " << what << ": " << detail << std::endl;
}

}  // namespace nivo
