/*
 * Works out how a stored attachment is answered over HTTP: which file, with what type and
 * disposition, and which bytes of it. find_media turns a requested name into a MediaFile by asking
 * the media store for the path and the chat for the message that holds it. parse_byte_range works
 * separately on a Range value and the file's size. Neither reads the file's content.
 */
#include "service/media_serving.h"

#include <charconv>

#include "service/media_checks.h"
#include "service/media_store.h"

namespace nivo::service {
namespace {

// Accepts only digits filling the whole text: a sign, a space or a value beyond 64 bits gives
// nullopt, which parse_byte_range mostly answers with the whole file.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string photo_type(std::string_view name) {
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".webp")) return "image/webp";
  if (name.ends_with(".gif")) return "image/gif";
  return "image/jpeg";
}

}  // namespace

std::variant<WholeFile, ByteRange, Unsatisfiable> parse_byte_range(std::string_view header,
                                                                   std::uint64_t size) {
  if (!header.starts_with("bytes=")) return WholeFile{};
  std::string_view spec = header.substr(6);
  while (!spec.empty() && spec.front() == ' ')
    spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ')
    spec.remove_suffix(1);
  auto dash = spec.find('-');
  // A comma means several ranges, which are answered with the whole file.
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    return WholeFile{};
  std::string_view from = spec.substr(0, dash);
  std::string_view to = spec.substr(dash + 1);
  // "-N" asks for the last N bytes. With size 1000, "bytes=-300" gives 700..999 and "bytes=-2000"
  // gives 0..999; the comparison keeps the subtraction from wrapping below zero.
  if (from.empty()) {
    auto suffix = number(to);
    if (!suffix) return WholeFile{};
    if (*suffix == 0 || size == 0) return Unsatisfiable{};
    return ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1};
  }
  auto first = number(from);
  if (!first) return WholeFile{};
  // An empty file would wrap size - 1 round; the 0 used here never gets out, since any first
  // position is then >= size and the answer is Unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    auto given = number(to);
    if (!given || *given < *first) return WholeFile{};
    // An end past the file is clamped: for size 1000, "900-5000" gives 900..999.
    last = std::min(*given, last);
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, last};
}

// Builds both names byte by byte. "ф" (D1 84) becomes "__" in the fallback and "%D1%84" in the
// encoded name; a space stays in the first and becomes "%20" in the second.
std::string attachment_disposition(std::string_view file_name) {
  std::string fallback;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : file_name) {
    auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes would disturb the quoted string, and control bytes such as CR and LF
    // would break the header line, so they turn into "_".
    bool plain = byte > 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
    fallback.push_back(plain || c == ' ' ? c : '_');
    bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || c == '.' || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 15]);
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// Each failure gives the same 404, so the answer does not tell a malformed name from one no
// message holds or a file missing on disk.
std::variant<MediaFile, ApiAnswer> find_media(ServiceContext& context, std::string_view name) {
  ApiAnswer missing = answer_error(404, "Файл не найден");
  auto file = context.media.file_of(name);
  if (!file) return missing;
  auto owner = context.chat.media_owner(std::string(MediaStore::kPathPrefix) + std::string(name));
  if (!owner) return missing;
  std::error_code error;
  auto size = std::filesystem::file_size(*file, error);
  if (error) return missing;
  MediaFile media{*file, size, "", ""};
  // Tested before the kind, so a poster is served as JPEG even when the kind is "video".
  if (owner->is_poster) {
    media.content_type = "image/jpeg";
  } else if (owner->kind == "video") {
    media.content_type = "video/mp4";
  } else if (owner->kind == "file") {
    // file_of has accepted the name, so a dot is present and rfind cannot fail here.
    auto dot = name.rfind('.');
    media.content_type = document_type(name.substr(dot + 1));
    // Text documents were checked to be UTF-8 when they arrived.
    if (media.content_type.starts_with("text/")) media.content_type += "; charset=utf-8";
    media.disposition =
        attachment_disposition(owner->file_name.empty() ? "файл" : owner->file_name);
  } else {
    media.content_type = photo_type(name);
  }
  return media;
}

}  // namespace nivo::service
