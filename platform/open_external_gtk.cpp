/*
 * Hands a URI to GIO, which launches its default handler.
 */
#include "platform/open_external.h"

#include <gio/gio.h>

namespace nivo {

void open_external(const std::string& url) {
  g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

}  // namespace nivo
