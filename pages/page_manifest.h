#pragma once

#include <map>
#include <string>

#include "common/result.h"
#include "pages/page_store.h"

namespace nivo {

// Path to digest, in ascending byte order of the paths.
using PageDigests = std::map<std::string, std::string>;

// A page set: every file with its digest, and a revision naming the whole set.
struct PageManifest {
  std::string revision;
  PageDigests files;
};

// The digest of the lines "path:digest", joined with "\n", in path order.
std::string manifest_revision(const PageDigests& files);

// Compact JSON, "revision" first, then "files"; fails only on text that is
// not UTF-8.
Result<std::string> encode_manifest(const PageManifest& manifest);

// The manifest of exactly the bytes the local server hands out for each
// listed page path; computed afresh on every call.
PageManifest local_manifest(const PageStore& pages);

}  // namespace nivo
