#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/shell_event.h"
#include "shell/app_config.h"
#include "shell/command_handler.h"

namespace nivo {

class HttpClient;
class PageStore;
struct Runtime;

// Runs the page updater's check and installation on the runtime; each task
// gets copies of what it needs and reports through `events`.
class UpdaterTasks final : public UpdateTasks {
 public:
  UpdaterTasks(std::shared_ptr<Runtime> runtime, std::shared_ptr<HttpClient> client,
               std::string remote_base, std::shared_ptr<const PageStore> pages,
               std::shared_ptr<ShellEventSink> events);

  void start_check(std::uint64_t id) override;
  void start_apply(std::uint64_t id) override;

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<HttpClient> client_;
  std::string remote_base_;
  std::shared_ptr<const PageStore> pages_;
  std::shared_ptr<ShellEventSink> events_;
};

// How often the program without a window looks for new timetables: every
// NIVO_DATA_CHECK_SECONDS (a whole number from 1 to 900), else 15 minutes.
std::chrono::seconds data_check_interval(const EnvironmentLookup& env);

// Without a window nobody presses "Обновить": installs page updates that
// change only the timetables now and then every `interval`, so that the
// pages find the new sheets by their own check.  Other updates wait for the
// window.
void start_data_refresh(std::shared_ptr<Runtime> runtime, std::shared_ptr<HttpClient> client,
                        std::string remote_base, std::shared_ptr<const PageStore> pages,
                        std::chrono::seconds interval);

}  // namespace nivo
