#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nivo::service {

// What the first bytes of a file say it is. Names lie; these checks decide
// what is stored and how it is served.

// "jpg", "png", "webp" or "gif"; an error text otherwise.
struct Sniffed {
  std::string value;  // the extension or the container
  std::string error;  // empty when recognised
};
Sniffed sniff_photo(std::string_view head);

// The ffmpeg demuxer for the container: "mov" (ISO-BMFF: mp4, mov, 3gp, m4v)
// or "matroska" (Matroska, WebM).
Sniffed sniff_video(std::string_view head);

// The document extension of a name in lower case, or "" when it has none of
// the accepted ones.
std::string document_extension(std::string_view name);
// The type a document is served with, by its extension.
std::string document_type(std::string_view extension);
// Whether the file's bytes fit the extension; an error text otherwise.
std::string check_document(const std::filesystem::path& file, std::string_view extension);

// The sender's name made safe to keep and show: the part after the last "/"
// or "\", control characters removed, trimmed, at most 255 bytes, "файл"
// when nothing is left.
std::string safe_file_name(std::string_view name);

}  // namespace nivo::service
