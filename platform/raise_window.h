#pragma once

#include <string>

namespace nivo {

// Finds the top-level window titled exactly `title` and asks the window
// manager to restore and activate it.  Does nothing without a display, a
// window manager or such a window.
void raise_window_titled(const std::string& title);

}  // namespace nivo
