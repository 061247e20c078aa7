#include "shell/fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/error_dialog.h"
#include "shell/app_config.h"

namespace nivo {
namespace {

std::atomic<bool> dialog_enabled{false};

}  // namespace

void set_fatal_error_dialog(bool enabled) {
  dialog_enabled = enabled;
}

[[noreturn]] void show_fatal_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (dialog_enabled) show_error_dialog(kWindowTitle, message);
  // Worker threads may be running: leave without static destructors.
  std::_Exit(1);
}

}  // namespace nivo
