#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/shell_event.h"
#include "pages/page_store.h"
#include "updater/download.h"

namespace nivo {

class HttpClient;

// What one installation run needs; the task keeps these alive while it runs.
struct UpdateJob {
  std::shared_ptr<HttpClient> client;
  std::string remote_base;
  std::shared_ptr<const PageStore> pages;  // installs into its web_dir only
  std::shared_ptr<ShellEventSink> events;
  std::uint64_t command_id = 0;
  std::chrono::milliseconds time_limit = kDownloadTimeLimit;
  // Set where nobody is there to press "Обновить": a set that changes more
  // than the timetables is left for the window to install.
  bool only_data = false;
};

// Whether `paths` (normalised page paths) name some files, all of them
// timetables under "data/".  Such an installation leaves the page running:
// it reloads its catalog in place instead of the whole document.
bool touches_only_data(const std::vector<std::string>& paths);

// The percentage after `finished` of `total` files, an exact half rounding up.
std::uint32_t progress_percent(std::size_t finished, std::size_t total);

// Checks, downloads every changed file into web_dir/.staging, verifies its
// digest, then copies the staged files into web_dir.  Reports Progress while
// it works, Reload on success unless only timetables were installed, and
// always exactly one Done (apply flag set).
boost::asio::awaitable<void> apply_update(UpdateJob job);

}  // namespace nivo
