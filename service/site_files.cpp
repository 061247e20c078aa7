/*
 * Prepares what a page response needs from its plain bytes and keeps the result per file version.
 * Results are shared as const, so a request can go on using one after the cache has taken a newer
 * version.
 */
#include "service/site_files.h"

#include "pages/conditional_request.h"
#include "pages/sha256.h"
#include "service/compression.h"
#include "service/security_headers.h"

namespace nivo::service {
namespace {

// A compressed form is kept only when it saves at least a tenth.
std::string smaller_or_nothing(std::string compressed, std::size_t plain_size) {
  // In whole numbers: of 1000 plain bytes, 900 compressed are kept and 901 are dropped. An empty
  // input stays empty, which means no such form.
  if (compressed.empty() || compressed.size() * 10 > plain_size * 9) return {};
  return compressed;
}

bool is_html(std::string_view content_type) {
  return content_type.starts_with("text/html");
}

}  // namespace

const std::string& SiteFile::body(ContentCoding coding) const {
  switch (coding) {
    case ContentCoding::gzip:
      return gzip;
    case ContentCoding::brotli:
      return brotli;
    case ContentCoding::identity:
      break;
  }
  return bytes;
}

std::string SiteFile::etag(ContentCoding coding) const {
  auto token = coding_token(coding);
  // Plain bytes use the bare digest; gzip adds "-gzip".
  return entity_tag(digest, token.empty() ? std::string() : "-" + std::string(token));
}

SiteFile prepare_site_file(std::string bytes, std::string_view content_type) {
  SiteFile file;
  file.digest = sha256_hex(bytes);
  // Only HTML text shapes the policy.
  file.policy = page_policy(is_html(content_type) ? std::string_view(bytes) : std::string_view());
  if (worth_compressing(content_type, bytes.size())) {
    file.gzip = smaller_or_nothing(gzip_compressed(bytes), bytes.size());
    file.brotli = smaller_or_nothing(brotli_compressed(bytes), bytes.size());
  }
  // Moved last, because every step above reads the bytes.
  file.bytes = std::move(bytes);
  return file;
}

std::shared_ptr<const SiteFile> SiteFileCache::get(std::string_view page_path,
                                                   const PageSource& source,
                                                   std::string_view content_type) {
  // Runs outside the cache's lock: other files go on being served meanwhile.
  auto prepare = [&]() -> std::optional<std::shared_ptr<const SiteFile>> {
    auto bytes = read_source(source);
    if (!bytes) return std::nullopt;
    return std::make_shared<const SiteFile>(prepare_site_file(std::move(*bytes), content_type));
  };
  // An unreadable file comes out as a null pointer, which callers must test.
  return files_.get(page_path, version_of(source), prepare).value_or(nullptr);
}

}  // namespace nivo::service
