#include "service/service_log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "service/clock_text.h"

namespace nivo::service {

namespace {

// Line breaks and other control bytes would let a caller-supplied value
// forge extra log lines.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
  }
  return line;
}

}  // namespace

void log_event(std::string_view what) {
  static std::mutex writing;
  const std::string line = "nivo-lm2-service " + iso_utc(unix_now()) + " " + one_line(what) + "\n";
  const std::lock_guard lock(writing);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace nivo::service
