/*
 * Works out what an update would change by setting the remote manifest against the local one.
 * `compare_with_remote` fills a `CheckResult` and `to_json` renders it. `update` depends on the
 * revisions alone and `files` on the digests alone, so a new revision can come with an empty list.
 */
#include "updater/check_result.h"

#include <nlohmann/json.hpp>

#include "updater/messages.h"

namespace nivo {

nlohmann::json to_json(const CheckResult& result) {
  return nlohmann::json{{"files", result.files},
                        {"hashes", result.hashes},
                        {"local", result.local},
                        {"remote", result.remote},
                        {"update", result.update}};
}

Result<CheckResult> compare_with_remote(const PageManifest& local, std::string_view remote_body) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object, so one test
  // rejects both cases.
  auto remote = nlohmann::json::parse(remote_body, nullptr, false);
  if (!remote.is_object()) return fail(updater_message::kDownloadFailed);
  auto revision = remote.find("revision");
  if (revision == remote.end() || !revision->is_string() ||
      revision->get_ref<const std::string&>().empty()) {
    return fail(updater_message::kDownloadFailed);
  }

  CheckResult result;
  result.local = local.revision;
  result.remote = revision->get<std::string>();
  result.update = result.remote != result.local;

  auto files = remote.find("files");
  if (files != remote.end() && files->is_object()) {
    for (const auto& [path, digest] : files->items()) {
      if (digest.is_string()) result.hashes.emplace(path, digest.get<std::string>());
    }
  }
  // Walks the remote set only: new and changed files are listed, while a file that exists only
  // locally is not.
  for (const auto& [path, digest] : result.hashes) {
    auto mine = local.files.find(path);
    if (mine == local.files.end() || mine->second != digest) result.files.push_back(path);
  }
  return result;
}

}  // namespace nivo
