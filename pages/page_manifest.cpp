/*
 * Lists the pages this server can hand out with their digests, derives one revision from that list
 * and writes both as JSON. The revision depends on paths and digests alone, so equal page sets get
 * equal revisions whatever order they were listed in.
 */
#include "pages/page_manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "pages/page_path.h"
#include "pages/sha256.h"

namespace nivo {

std::string manifest_revision(const PageDigests& files) {
  std::string lines;
  // Paths "a" and "b" with digests "1" and "2" hash as "a:1\nb:2", without a trailing newline; an
  // empty set hashes the empty string.
  for (const auto& [path, digest] : files) {
    if (!lines.empty()) lines.push_back('\n');
    lines += path;
    lines.push_back(':');
    lines += digest;
  }
  return sha256_hex(lines);
}

Result<std::string> encode_manifest(const PageManifest& manifest) {
  // nlohmann would put "files" before "revision"; the format wants them the
  // other way round, so the outer object is written by hand.
  try {
    nlohmann::json files(manifest.files);
    return "{\"revision\":" + nlohmann::json(manifest.revision).dump() +
           ",\"files\":" + files.dump() + "}";
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

PageManifest local_manifest(const PageStore& pages) {
  std::vector<std::string> paths = pages.list_page_paths();
  std::erase_if(paths, [](const std::string& path) {
    return !is_allowed_page_path(path) || is_denied_page_path(path);
  });
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  PageManifest manifest;
  for (const std::string& path : paths) {
    // A page that cannot be opened or read is left out, and so does not count in the revision.
    if (auto bytes = pages.read_page(path)) manifest.files.emplace(path, sha256_hex(*bytes));
  }
  manifest.revision = manifest_revision(manifest.files);
  return manifest;
}

}  // namespace nivo
