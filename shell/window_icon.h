#pragma once

#include <string_view>

namespace nivo {

// The PNG colour types the window icon accepts: RGBA as it is, RGB with an
// opaque alpha added.  Anything else leaves the window without an icon.
enum class IconColor { Rgba, Rgb, Unsupported };

// Reads the colour type from the PNG header without decoding the image.
IconColor icon_color_type(std::string_view png);

}  // namespace nivo
