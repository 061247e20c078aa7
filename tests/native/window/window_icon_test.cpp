#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {
namespace {

// The first 33 bytes of a PNG: signature and IHDR for a 512 x 512 image.
std::string png_header(char bit_depth, char color_type) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR", 8);
  png += std::string("\0\0\x02\0\0\0\x02\0", 8);
  png += bit_depth;
  png += color_type;
  png += std::string(7, '\0');
  return png;
}

TEST(WindowIcon, AcceptsRgbAndRgbaOnly) {
  EXPECT_EQ(icon_color_type(png_header(8, 6)), IconColor::Rgba);
  EXPECT_EQ(icon_color_type(png_header(8, 2)), IconColor::Rgb);
  for (char other : {0, 3, 4}) {
    EXPECT_EQ(icon_color_type(png_header(8, other)), IconColor::Unsupported) << int(other);
  }
  EXPECT_EQ(icon_color_type(""), IconColor::Unsupported);
  EXPECT_EQ(icon_color_type(png_header(8, 6).substr(0, 25)), IconColor::Unsupported);
  std::string not_png = png_header(8, 6);
  not_png[1] = 'Q';
  EXPECT_EQ(icon_color_type(not_png), IconColor::Unsupported);
}

}  // namespace
}  // namespace nivo
