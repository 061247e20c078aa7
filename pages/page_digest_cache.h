#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/read_beneath.h"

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
  struct Known {
    const char* bundle_bytes = nullptr;  // set for compiled-in files
    FileStamp stamp;                     // for files on disk
    std::string digest;
  };

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Known> known_;
};

}  // namespace nivo
