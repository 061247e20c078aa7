#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pages/page_manifest.h"

namespace nivo {

// What a check found: the remote files whose digest differs from the local
// one, and both revisions.
struct CheckResult {
  std::vector<std::string> files;  // ascending byte order
  PageDigests hashes;              // the remote set
  std::string local;
  std::string remote;
  bool update = false;  // the revisions differ
};

nlohmann::json to_json(const CheckResult& result);

// Compares the local manifest with the body of the remote "web.json".
Result<CheckResult> compare_with_remote(const PageManifest& local, std::string_view remote_body);

}  // namespace nivo
