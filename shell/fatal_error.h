#pragma once

#include <string>

namespace nivo {

// Whether show_fatal_error also opens a dialog (never in headless mode).
void set_fatal_error_dialog(bool enabled);

// Reports a start-up failure on standard error, then in a modal dialog when
// enabled and a display is available, then ends the process with status 1.
[[noreturn]] void show_fatal_error(const std::string& message);

}  // namespace nivo
