#pragma once

#include <string>

namespace nivo {

// A modal error box with `title` as caption, when a display can be opened;
// returns once the user has closed it (at once without a display).
void show_error_dialog(const std::string& title, const std::string& message);

}  // namespace nivo
