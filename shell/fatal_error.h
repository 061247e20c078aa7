#pragma once

#include <string>

namespace nivo {

// Reports a start-up failure on standard error (and in a dialog where the
// window host can show one), then ends the process with status 1.
[[noreturn]] void show_fatal_error(const std::string& message);

}  // namespace nivo
