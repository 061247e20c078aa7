/*
 * Starts the updater's coroutines on the runtime's background lane, away from the lanes that serve
 * connections. A check or an installation asked for by the page runs once and reports through the
 * event sink under its command id. A headless run instead gets an endless loop that installs
 * data-only updates and discards their events. The coroutines are detached, so they own what they
 * use, but none of them keeps the Runtime alive.
 */
#include "shell/updater_tasks.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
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

// The parameters are taken by value because the coroutine outlives the call that spawned it;
// references could dangle after the first suspension.
boost::asio::awaitable<void> run_check(std::shared_ptr<HttpClient> client, std::string remote_base,
                                       std::shared_ptr<const PageStore> pages,
                                       std::shared_ptr<ShellEventSink> events, std::uint64_t id) {
  // Starts out as a failure, so an exception during the check leaves this answer in place to be
  // posted.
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

constexpr std::chrono::seconds kDataCheckInterval = std::chrono::minutes(15);
// The first look waits a little: start-up and the first page loads go first.
constexpr std::chrono::seconds kFirstDataCheck = std::chrono::minutes(1);

// Nobody watches a run without a window; failures still reach NIVO_LOG.
class DiscardedEvents final : public ShellEventSink {
 public:
  void post(ShellEvent) override {}
};

boost::asio::awaitable<void> refresh_data_forever(std::shared_ptr<HttpClient> client,
                                                  std::string remote_base,
                                                  std::shared_ptr<const PageStore> pages,
                                                  std::chrono::seconds interval) {
  auto events = std::make_shared<DiscardedEvents>();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // An interval of 30 seconds makes the first wait 30 seconds; one of 900 makes it 60.
  timer.expires_after(std::min(interval, kFirstDataCheck));
  for (;;) {
    boost::system::error_code ignored;
    // redirect_error puts a wait error into the variable instead of throwing, which would end the
    // loop.
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    // Built anew each round, since the job is moved into apply_update.
    UpdateJob job;
    job.client = client;
    job.remote_base = remote_base;
    job.pages = pages;
    job.events = events;
    job.only_data = true;
    co_await apply_update(std::move(job));
    // Counted from the end of the installation, so rounds never overlap and a slow one pushes the
    // next back.
    timer.expires_after(interval);
  }
}

}  // namespace

std::chrono::seconds data_check_interval(const EnvironmentLookup& env) {
  auto text = env("NIVO_DATA_CHECK_SECONDS");
  if (!text) return kDataCheckInterval;
  long long seconds = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  // The whole text must be a number: 30 is taken, while 30s, 0 and an empty value give the
  // default. A larger value such as 5000 is cut to 900 below.
  if (error != std::errc() || end != text->data() + text->size() || seconds < 1) {
    return kDataCheckInterval;
  }
  return std::min(std::chrono::seconds(seconds), kDataCheckInterval);
}

void start_data_refresh(std::shared_ptr<Runtime> runtime, std::shared_ptr<HttpClient> client,
                        std::string remote_base, std::shared_ptr<const PageStore> pages,
                        std::chrono::seconds interval) {
  // The runtime is not passed into the coroutine, so the caller must keep it alive for as long as
  // refreshing should go on.
  boost::asio::co_spawn(
      runtime->background.context,
      refresh_data_forever(std::move(client), std::move(remote_base), std::move(pages), interval),
      boost::asio::detached);
}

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
  // The job holds its own copies, so this object may go away while the installation runs.
  // only_data is left at its default here, unlike in the headless loop.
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
