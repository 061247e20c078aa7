/*
 * Runs one update from check to installed files and reports it as shell events. `apply_update`
 * wraps `download_and_install` and turns its result, or an exception, into the closing events. The
 * work goes in two passes: every file is downloaded, checked against its digest and staged before
 * the first one is copied into `web_dir`, so a failed download leaves the installed pages as they
 * were. `touches_only_data` serves twice, to hold back an `only_data` job and to decide whether
 * the page must reload.
 */
#include "updater/apply_update.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "common/diagnostics.h"
#include "pages/page_path.h"
#include "pages/sha256.h"
#include "updater/check_update.h"
#include "updater/messages.h"
#include "updater/staging.h"

namespace nivo {
namespace {

namespace message = updater_message;

// A listed file's page path; the index (nothing left) is no file.
Result<std::string> page_path_of(const std::string& listed) {
  auto normalized = normalize_page_path(listed);
  if (!normalized.is_page()) return fail(message::kBadFile);
  return normalized.path;
}

void post_progress(ShellEventSink& events, std::uint32_t percent) {
  events.post(shell_event::Progress{percent});
}

// A path that does not normalise makes this false, so an `only_data` job ends with `kNotOnlyData`
// before any staging is done.
bool listed_only_data(const std::vector<std::string>& listed) {
  std::vector<std::string> paths;
  for (const std::string& file : listed) {
    auto path = page_path_of(file);
    if (!path) return false;
    paths.push_back(*path);
  }
  return touches_only_data(paths);
}

// The page paths installed; none when there was nothing to do.
boost::asio::awaitable<Result<std::vector<std::string>>> download_and_install(
    const UpdateJob& job) {
  auto check = co_await check_update(*job.client, job.remote_base, *job.pages, job.time_limit);
  if (!check) co_return fail(check.error());
  if (!check->update) co_return std::vector<std::string>{};
  if (job.only_data && !listed_only_data(check->files)) co_return fail(message::kNotOnlyData);

  const auto& web_dir = job.pages->web_dir();
  const auto staging = web_dir / kStagingDirectoryName;
  if (!prepare_staging(staging)) co_return fail(message::kCannotPrepare);
  job.pages->reopen_directories();  // web_dir may have been made anew just now

  const auto& files = check->files;
  // A new revision may come with no changed files. The loops then do nothing, and 1 keeps the
  // divisor from being zero.
  const std::size_t total = files.empty() ? 1 : files.size();
  post_progress(*job.events, 0);

  for (std::size_t i = 0; i < files.size(); ++i) {
    auto path = page_path_of(files[i]);
    if (!path) co_return fail(path.error());
    auto bytes = co_await download_bytes(*job.client, remote_file_url(job.remote_base, *path),
                                         job.time_limit);
    if (!bytes) co_return fail(bytes.error());
    auto expected = check->hashes.find(*path);
    // `hashes` is keyed by the path as the remote wrote it, but looked up by the normalised one,
    // so an entry whose spelling changes in normalising is refused as a mismatch. The digests are
    // compared as text, letter case included.
    if (expected == check->hashes.end() || sha256_hex(*bytes) != expected->second) {
      co_return fail(message::kDigestMismatch);
    }
    if (!write_staged_file(staging, *path, *bytes)) co_return fail(message::kCannotPrepare);
    post_progress(*job.events, progress_percent(i + 1, total));
  }

  std::vector<std::string> installed;
  for (const std::string& listed : files) {
    auto path = page_path_of(listed);
    if (!path) co_return fail(path.error());
    if (!install_staged_file(staging, web_dir, *path)) co_return fail(message::kCannotSave);
    installed.push_back(*path);
  }
  post_progress(*job.events, 100);
  co_return installed;
}

}  // namespace

bool touches_only_data(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  for (const std::string& path : paths) {
    if (!path.starts_with("data/")) return false;
  }
  return true;
}

std::uint32_t progress_percent(std::size_t finished, std::size_t total) {
  // 1 of 8 is 12.5 and gives 13; 1 of 3 gives 33. `total` must not be 0.
  double share = static_cast<double>(finished) / static_cast<double>(total) * 100.0;
  return static_cast<std::uint32_t>(std::floor(share + 0.5));
}

// Takes the job by value, so the coroutine frame holds its shared pointers across every
// suspension.
boost::asio::awaitable<void> apply_update(UpdateJob job) {
  // Starts as a failure, so an exception below leaves `kCannotSave` as the outcome.
  Result<std::vector<std::string>> outcome = fail(message::kCannotSave);
  try {
    outcome = co_await download_and_install(job);
  } catch (const std::exception&) {
    // Out of memory and the like: still exactly one Done, so the busy flag clears.
  }
  if (outcome) {
    // An empty outcome does not count as data only, so Reload is posted for it too. Reload goes
    // out before Done.
    if (!touches_only_data(*outcome)) job.events->post(shell_event::Reload{});
    job.events->post(shell_event::Done{job.command_id, true, nlohmann::json{{"ok", true}}});
  } else {
    log_failure("update", outcome.error());
    // The `true` is the apply flag, not success; the failure is carried by the last argument.
    job.events->post(shell_event::Done{job.command_id, true, fail(outcome.error())});
  }
}

}  // namespace nivo
