#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "service/api_types.h"
#include "service/service_context.h"

namespace nivo::service {

// An inclusive byte range of a file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
struct WholeFile {};
struct Unsatisfiable {};

// A single "bytes=" range of a file of `size` bytes. Anything else (several
// ranges, another unit, a malformed value) asks for the whole file, as a
// server may treat a Range it does not take.
std::variant<WholeFile, ByteRange, Unsatisfiable> parse_byte_range(std::string_view header,
                                                                   std::uint64_t size);

// "attachment" with an ASCII fallback name and the UTF-8 name.
std::string attachment_disposition(std::string_view file_name);

// What a GET of "/api/media/<name>" answers.
struct MediaFile {
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string content_type;
  std::string disposition;  // empty: shown inline
};

// The attachment a message holds under this name; a name that is not one
// the service made, or that no message holds, is a 404.
std::variant<MediaFile, ApiAnswer> find_media(ServiceContext& context, std::string_view name);

}  // namespace nivo::service
