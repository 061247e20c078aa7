/*
 * Maps a page path to a Content-Type by the text after the last dot of its file name, looked up in
 * a fixed table. The match is exact and case-sensitive, so "PNG" falls back to
 * application/octet-stream just as an unknown or missing extension does. The returned views point
 * at string literals and outlive the path passed in.
 */
#include "pages/content_type.h"

#include <array>
#include <utility>

namespace nivo {
namespace {

// Text kinds carry their charset, so the value is ready to send as it stands.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml; charset=utf-8"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"webmanifest", "application/manifest+json"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"mp4", "video/mp4"},
    {"pdf", "application/pdf"},
    {"xml", "text/xml; charset=utf-8"},
}};

// The result views into `page_path`. Without a slash, rfind gives npos and npos + 1 wraps to 0, so
// the whole path is the name. Cutting at the slash first keeps a directory's dot out:
// "js/v1.2/app" has no extension.
std::string_view extension_of(std::string_view page_path) {
  auto name = page_path.substr(page_path.rfind('/') + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

std::string_view content_type_for(std::string_view page_path) {
  auto extension = extension_of(page_path);
  if (extension.empty()) return "application/octet-stream";
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace nivo
