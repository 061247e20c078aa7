#include "shell/updater_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <nlohmann/json.hpp>

#include "common/diagnostics.h"
#include "relay/http_client.h"
#include "shell/runtime.h"
#include "updater/apply_update.h"
#include "updater/check_update.h"
#include "updater/messages.h"

namespace nivo {
namespace {

boost::asio::awaitable<void> run_check(std::shared_ptr<HttpClient> client, std::string remote_base,
                                       std::shared_ptr<const PageStore> pages,
                                       std::shared_ptr<ShellEventSink> events, std::uint64_t id) {
  Result<nlohmann::json> outcome = fail(updater_message::kNoConnection);
  try {
    auto checked = co_await check_update(*client, remote_base, *pages);
    outcome = checked ? Result<nlohmann::json>(to_json(*checked))
                      : Result<nlohmann::json>(fail(checked.error()));
  } catch (const std::exception&) {
    // Out of memory and the like: the page still gets its one answer.
  }
  if (!outcome) log_failure("update check", outcome.error());
  events->post(shell_event::Done{id, false, std::move(outcome)});
}

}  // namespace

UpdaterTasks::UpdaterTasks(std::shared_ptr<Runtime> runtime, std::shared_ptr<HttpClient> client,
                           std::string remote_base, std::shared_ptr<const PageStore> pages,
                           std::shared_ptr<ShellEventSink> events)
    : runtime_(std::move(runtime)),
      client_(std::move(client)),
      remote_base_(std::move(remote_base)),
      pages_(std::move(pages)),
      events_(std::move(events)) {}

void UpdaterTasks::start_check(std::uint64_t id) {
  boost::asio::co_spawn(runtime_->background.context,
                        run_check(client_, remote_base_, pages_, events_, id),
                        boost::asio::detached);
}

void UpdaterTasks::start_apply(std::uint64_t id) {
  UpdateJob job;
  job.client = client_;
  job.remote_base = remote_base_;
  job.pages = pages_;
  job.events = events_;
  job.command_id = id;
  boost::asio::co_spawn(runtime_->background.context, apply_update(std::move(job)),
                        boost::asio::detached);
}

}  // namespace nivo
