#include "shell/startup.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>

#include "common/diagnostics.h"
#include "platform/descriptor_limit.h"
#include "platform/instance_lock.h"
#include "platform/os_error.h"
#include "platform/process_paths.h"
#include "platform/program_identity.h"
#include "platform/stop_signals.h"
#include "relay/remote_target.h"
#include "server/start_server.h"
#include "shell/fatal_error.h"
#include "shell/window_host.h"

namespace nivo {
namespace {

bool headless_requested(const EnvironmentLookup& env) {
  return env("NIVO_HEADLESS") == "1";
}

// The page origin, "http://" and the bound address, or why the server could
// not start.
std::shared_future<Result<std::string>> start_server_in_background(
    Runtime& runtime, std::shared_ptr<const PageStore> pages, ServerSettings settings) {
  auto outcome = std::make_shared<std::promise<Result<std::string>>>();
  std::shared_future<Result<std::string>> page_origin = outcome->get_future().share();
  boost::asio::post(runtime.background.context, [&runtime, outcome, pages = std::move(pages),
                                                 settings = std::move(settings)]() mutable {
    auto bound = start_server(runtime.context, std::move(pages), settings);
    if (!bound) {
      outcome->set_value(fail(bound.error()));
      return;
    }
    outcome->set_value("http://" + bound->address().to_string() + ":" +
                       std::to_string(bound->port()));
  });
  return page_origin;
}

[[noreturn]] void serve_headless(const std::string& page_origin) {
  std::printf("%s/\n", page_origin.c_str());
  std::fflush(stdout);
  wait_until_stopped();
}

}  // namespace

int run_program() {
  auto env = process_environment();
  bool headless = headless_requested(env);
  set_fatal_error_dialog(!headless);
  if (headless) exit_on_stop_requests();
  // The environment is written only here, before any thread could read it.
  if (!headless) prepare_window_environment();
  diagnostics_enabled();  // read once, also before any thread
  raise_descriptor_limit();

  AppConfig config = resolve_app_config(env, built_in_remote(), executable_directory());

  std::error_code error;
  std::filesystem::create_directories(config.data_dir, error);
  if (error) show_fatal_error(os_error_text(error));

  auto lock = take_instance_lock(config.data_dir / "instance.lock");
  if (!lock) show_fatal_error(lock.error());
  if (*lock == LockOutcome::HeldElsewhere) {
    if (!headless) raise_running_instance(config);
    return 0;
  }

  set_program_identity(kApplicationId);

  auto runtime = start_runtime();
  if (!runtime) show_fatal_error(runtime.error());

  auto pages = std::make_shared<PageStore>(config.web_dir, config.web_root_override);
  ServerSettings settings{config.remote_base, config.remote_address, config.preferred_port,
                          config.allow_port_fallback, (*runtime)->lane_contexts()};
  // The server starts on the runtime while this thread builds the window.
  std::shared_future<Result<std::string>> page_origin =
      start_server_in_background(**runtime, pages, std::move(settings));
  if (headless) {
    const Result<std::string>& origin = page_origin.get();
    if (!origin) show_fatal_error(origin.error());
    serve_headless(*origin);
  }

  // Reading the root certificates takes a while; the window does not need
  // the client before its view exists.
  auto updater_client = std::make_shared<std::promise<std::shared_ptr<HttpClient>>>();
  std::shared_future<std::shared_ptr<HttpClient>> updater_ready =
      updater_client->get_future().share();
  boost::asio::post((*runtime)->context, [updater_client, host = remote_host(config.remote_base),
                                          address = config.remote_address] {
    updater_client->set_value(build_http_client(host, address, true));
  });

  auto window = run_window_host(
      WindowStart{[page_origin]() -> Result<std::string> { return page_origin.get(); }, config,
                  *runtime, updater_ready, pages});
  if (!window) show_fatal_error(window.error());
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace nivo
