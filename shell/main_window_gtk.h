#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace nivo {

// The program's top-level window: title, default and minimum size, and the
// icon decoded from `icon_png` when it is an RGB or RGBA PNG.
GtkWidget* create_main_window(std::string_view icon_png);

}  // namespace nivo
