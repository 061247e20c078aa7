#pragma once

#include <string>

namespace nivo {

// Names the program for the desktop (program name and window class), so
// that windows group under the installed launcher.
void set_program_identity(const std::string& application_id);

}  // namespace nivo
