#pragma once

#include <string>
#include <string_view>

#include "pages/file_version_cache.h"

namespace nivo {

struct PageSource;

// SHA-256 digests of page sources, each computed once per version of the
// file: a compiled-in file once for the program's life, a file on disk again
// only when its stamp shows it changed.
class PageDigestCache {
 public:
  // The digest in hexadecimal; empty when the file cannot be read.
  std::string digest_of(std::string_view page_path, const PageSource& source) const;

 private:
  mutable FileVersionCache<std::string> digests_;
};

}  // namespace nivo
