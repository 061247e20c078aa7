#pragma once

#include <memory>
#include <string>

#include "common/shell_event.h"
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

}  // namespace nivo
