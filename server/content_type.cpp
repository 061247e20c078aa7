/*
 * Picks the Content-Type for a page path by looking its extension up in a fixed table, falling
 * back to application/octet-stream. The match is exact, so "HTML" does not find "html".
 */
#include "server/content_type.h"

#include <array>
#include <utility>

namespace nivo {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"svg", "image/svg+xml"},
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
    {"xml", "text/xml"},
}};

std::string_view extension_of(std::string_view page_path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // Cutting here first keeps directory dots out: "a.b/c" has no extension.
  auto name = page_path.substr(page_path.rfind('/') + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view page_path) {
  std::string_view type = "application/octet-stream";
  auto extension = extension_of(page_path);
  for (const auto& [known, mime] : kTypes) {
    if (!extension.empty() && known == extension) type = mime;
  }
  std::string value(type);
  // Textual types outside "text/" have to be named here to get a charset.
  if (type.starts_with("text/") || type == "image/svg+xml" || type == "application/json" ||
      type == "application/javascript") {
    value += "; charset=utf-8";
  }
  return value;
}

}  // namespace nivo
