/*
 * Sets GLib's program name and GDK's window class to the same id.
 */
#include "platform/program_identity.h"

#include <gdk/gdk.h>

namespace nivo {

void set_program_identity(const std::string& application_id) {
  g_set_prgname(application_id.c_str());
  gdk_set_program_class(application_id.c_str());
}

}  // namespace nivo
