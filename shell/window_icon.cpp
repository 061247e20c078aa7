#include "shell/window_icon.h"

namespace nivo {

IconColor icon_color_type(std::string_view png) {
  // Signature (8), then the IHDR chunk: length (4), type (4), width (4),
  // height (4), bit depth (1), colour type (1).
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 26 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR") {
    return IconColor::Unsupported;
  }
  if (png[25] == 6) return IconColor::Rgba;
  if (png[25] == 2) return IconColor::Rgb;
  return IconColor::Unsupported;
}

}  // namespace nivo
