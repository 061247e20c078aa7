#include "service/site_files.h"

#include "pages/sha256.h"
#include "server/conditional_request.h"
#include "service/compression.h"
#include "service/security_headers.h"

namespace nivo::service {
namespace {

// Far above the files a site has; only a tree that keeps growing reaches it.
constexpr std::size_t kMaxEntries = 4096;

// A compressed form is kept only when it saves at least a tenth.
std::string smaller_or_nothing(std::string compressed, std::size_t plain_size) {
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
  return entity_tag(digest, token.empty() ? std::string() : "-" + std::string(token));
}

SiteFile prepare_site_file(std::string bytes, std::string_view content_type) {
  SiteFile file;
  file.digest = sha256_hex(bytes);
  file.policy = page_policy(is_html(content_type) ? std::string_view(bytes) : std::string_view());
  if (worth_compressing(content_type, bytes.size())) {
    file.gzip = smaller_or_nothing(gzip_compressed(bytes), bytes.size());
    file.brotli = smaller_or_nothing(brotli_compressed(bytes), bytes.size());
  }
  file.bytes = std::move(bytes);
  return file;
}

std::shared_ptr<const SiteFile> SiteFileCache::get(std::string_view page_path,
                                                   const PageSource& source,
                                                   std::string_view content_type) {
  const bool on_disk = source.file.descriptor.valid();
  Entry wanted;
  if (on_disk)
    wanted.stamp = source.file.stamp;
  else
    wanted.bundle_bytes = source.bundle_bytes.data();
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(page_path));
    if (found != entries_.end() && found->second.bundle_bytes == wanted.bundle_bytes &&
        found->second.stamp == wanted.stamp) {
      return found->second.file;
    }
  }
  // Compressed outside the lock: other files go on being served meanwhile.
  std::optional<std::string> bytes =
      on_disk ? read_whole_file(source.file.descriptor) : std::string(source.bundle_bytes);
  if (!bytes) return nullptr;
  wanted.file =
      std::make_shared<const SiteFile>(prepare_site_file(std::move(*bytes), content_type));
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_[std::string(page_path)] = wanted;
  return wanted.file;
}

}  // namespace nivo::service
