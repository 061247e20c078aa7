#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pages/file_version_cache.h"
#include "pages/page_store.h"
#include "service/content_coding.h"

namespace nivo::service {

// A file of the site as it goes out: its bytes, its compressed forms when
// they are smaller, and what its headers need, all worked out once.
struct SiteFile {
  std::string bytes;
  std::string gzip;    // empty: not worth it
  std::string brotli;  // empty: not worth it
  std::string digest;  // SHA-256 of `bytes`, hexadecimal
  std::string policy;  // the Content-Security-Policy of the page

  ReadyCodings ready() const { return {!gzip.empty(), !brotli.empty()}; }
  const std::string& body(ContentCoding coding) const;
  // The quoted entity tag of one coding; each coding has its own.
  std::string etag(ContentCoding coding) const;
};

// Prepares a file from its plain bytes: digest, policy and compressed forms.
SiteFile prepare_site_file(std::string bytes, std::string_view content_type);

// Site files prepared once per version of each file: the compiled-in pages
// once for the service's life, a file on disk again only when its stamp
// shows that it was replaced or changed (a sheet published, --site edited).
class SiteFileCache {
 public:
  // The prepared file for a found page; nothing when it cannot be read.
  std::shared_ptr<const SiteFile> get(std::string_view page_path, const PageSource& source,
                                      std::string_view content_type);

 private:
  FileVersionCache<std::shared_ptr<const SiteFile>> files_;
};

}  // namespace nivo::service
