#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/file_descriptor.h"

namespace nivo {

// Un-minimises `window` and brings it forward.  `activation_token` is the
// desktop's token from the start that asked (empty: none); it is what lets a
// window take the focus on Wayland and what dates the request on X11.
void present_window(GtkWindow* window, const std::string& activation_token);

// Hears second starts on `listener` for the rest of the process and presents
// `window` for each one.
void serve_present_requests(FileDescriptor listener, GtkWindow* window);

}  // namespace nivo
