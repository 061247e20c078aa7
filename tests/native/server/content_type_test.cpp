/*
 * Checks the content type picked from a page path's extension, with a generic binary type as the
 * fallback.
 */
#include <gtest/gtest.h>

#include "pages/content_type.h"

namespace nivo {
namespace {

TEST(ContentType, ByExtension) {
  // The last three rows take the fallback: no extension, an unknown one, and a dot that belongs to
  // a directory. In js.d/file only the part after the last slash may count, or "d/file" would be
  // taken for an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.htm", "text/html; charset=utf-8"},
      {"css/style.css", "text/css; charset=utf-8"},
      {"js/app.js", "text/javascript; charset=utf-8"},
      {"js/x.mjs", "application/javascript; charset=utf-8"},
      {"data/index.json", "application/json; charset=utf-8"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.svg", "image/svg+xml; charset=utf-8"},
      {"favicon.png", "image/png"},
      {"a.ico", "image/x-icon"},
      {"a.webmanifest", "application/manifest+json"},
      {"js/README", "application/octet-stream"},
      {"js/a.unknownext", "application/octet-stream"},
      {"js.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace nivo
