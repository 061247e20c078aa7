/*
 * Decides which content is worth compressing and produces gzip and brotli copies in memory. Both
 * compressors reserve the worst-case output size first, finish in a single call and then cut the
 * buffer to the bytes written, trading memory for simple control flow.
 */
#include "service/compression.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <array>

namespace nivo::service {
namespace {

// Below this, the coding's own framing eats most of what it saves.
constexpr std::size_t kSmallestWorthIt = 256;

// Matched as prefixes: "text/" covers the whole family, and "application/json; charset=utf-8"
// still counts as JSON. The comparison is case-sensitive, so types are expected in lower case.
constexpr std::array<std::string_view, 6> kTextTypes = {
    "text/",         "application/json",          "application/javascript",
    "image/svg+xml", "application/manifest+json", "application/xml"};

}  // namespace

bool worth_compressing(std::string_view content_type, std::size_t size) {
  if (size < kSmallestWorthIt) return false;
  for (std::string_view type : kTextTypes) {
    if (content_type.starts_with(type)) return true;
  }
  return false;
}

std::string gzip_compressed(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {};
  }
  // deflateBound gives an upper limit for this stream's settings, so one deflate call with
  // Z_FINISH has room for everything and no output loop is needed.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  // total_out is read before deflateEnd releases the stream's state.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

std::string brotli_compressed(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return {};
  std::string out(size, '\0');
  // size goes in as the buffer's capacity and comes back as the compressed length, which the
  // resize below relies on.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace nivo::service
