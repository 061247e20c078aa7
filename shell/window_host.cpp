/*
 * Builds without a window: starting one fails, raising one does nothing.
 */
#include "shell/window_host.h"

namespace nivo {

Status run_window_host(WindowStart) {
  return fail("Окно не поддерживается этой сборкой; запустите с NIVO_HEADLESS=1");
}

void raise_running_instance(const AppConfig&) {}

}  // namespace nivo
