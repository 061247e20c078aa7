#pragma once

#include <string>
#include <string_view>

namespace nivo::service {

// Whether a file of this type and size is worth keeping compressed: text
// kinds only (images are compressed already), and not the tiniest files.
bool worth_compressing(std::string_view content_type, std::size_t size);

// The bytes in the gzip format at the highest level; empty on failure.
std::string gzip_compressed(std::string_view bytes);

// The bytes in the brotli format at the highest quality; empty on failure.
std::string brotli_compressed(std::string_view bytes);

}  // namespace nivo::service
