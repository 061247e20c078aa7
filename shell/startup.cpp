/*
 * Runs start-up in a fixed order: environment and limits, data directory, instance lock, runtime,
 * local server, then either the window or the headless loop. The lock decides whether this process
 * becomes the owner or only asks the running one to show its window. Results are used unchecked
 * after show_fatal_error, so the sequence relies on that call not returning.
 */
#include "shell/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/diagnostics.h"
#include "platform/descriptor_limit.h"
#include "platform/instance_channel.h"
#include "platform/instance_lock.h"
#include "platform/os_error.h"
#include "platform/process_paths.h"
#include "platform/program_identity.h"
#include "platform/stop_signals.h"
#include "relay/remote_target.h"
#include "server/start_server.h"
#include "shell/fatal_error.h"
#include "shell/updater_tasks.h"
#include "shell/window_host.h"

namespace nivo {
namespace {

bool headless_requested(const EnvironmentLookup& env) {
  return env("NIVO_HEADLESS") == "1";
}

[[noreturn]] void serve_headless(const std::string& page_origin) {
  // The address is the output a launching process can read. It is flushed by hand because stdout
  // is fully buffered when it is a pipe, and this function then waits without printing more.
  std::printf("%s/\n", page_origin.c_str());
  std::fflush(stdout);
  wait_until_stopped();
}

// The desktop's token for focusing the window this start was launched for:
// Wayland's activation token, else X11's startup notification.
std::string activation_token(const EnvironmentLookup& env) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    // A variable that is set but empty counts as absent, so the X11 name still gets its turn.
    if (auto token = env(name); token && !token->empty()) return *token;
  }
  return {};
}

void ask_owner_for_its_window(const AppConfig& config, const EnvironmentLookup& env) {
  auto asked = ask_owner_to_present(config.data_dir, PresentRequest{activation_token(env)},
                                    std::chrono::seconds(3));
  // A failure is only logged; the caller exits with status 0 either way.
  if (!asked) log_failure("second start", asked.error());
}

// Opened right after the lock, so that a second start during start-up waits
// in the queue until the window can answer it.
FileDescriptor listen_or_log(const AppConfig& config) {
  auto listener = listen_for_second_starts(config.data_dir);
  // Not fatal: the window still opens with an empty descriptor, only without hearing later starts.
  if (!listener) {
    log_failure("second starts cannot reach this window", listener.error());
    return {};
  }
  return std::move(*listener);
}

}  // namespace

int run_program() {
  auto env = process_environment();
  bool headless = headless_requested(env);
  // Set ahead of the first step that can fail, so that a headless run reports errors without a
  // dialog.
  set_fatal_error_dialog(!headless);
  if (headless) exit_on_stop_requests();
  // The environment is written only here, before any thread could read it.
  if (!headless) prepare_window_environment();
  diagnostics_enabled();  // read once, also before any thread
  raise_descriptor_limit();

  AppConfig config = resolve_app_config(env, built_in_remote(), executable_directory());

  std::error_code error;
  // The lock file and the second-start channel both depend on this directory, so it comes first.
  std::filesystem::create_directories(config.data_dir, error);
  if (error) show_fatal_error(os_error_text(error));

  auto lock = take_instance_lock(config.data_dir / "instance.lock");
  if (!lock) show_fatal_error(lock.error());
  if (*lock == LockOutcome::HeldElsewhere) {
    if (!headless) ask_owner_for_its_window(config, env);
    return 0;
  }
  FileDescriptor second_starts = headless ? FileDescriptor() : listen_or_log(config);

  set_program_identity(kApplicationId);

  auto runtime = start_runtime();
  if (!runtime) show_fatal_error(runtime.error());

  auto pages = std::make_shared<PageStore>(config.web_dir, config.web_root_override);
  auto updater_client =
      build_http_client(remote_host(config.remote_base), config.remote_address, true);

  ServerSettings settings{config.remote_base, config.remote_address, config.preferred_port,
                          config.allow_port_fallback, (*runtime)->lane_contexts()};
  auto bound = start_server((*runtime)->context, pages, settings);
  if (!bound) show_fatal_error(bound.error());
  // Built from the address actually bound, since the port can differ from the preferred one when
  // fallback is allowed.
  std::string page_origin =
      "http://" + bound->address().to_string() + ":" + std::to_string(bound->port());

  if (headless) {
    start_data_refresh(*runtime, updater_client, config.remote_base, pages,
                       data_check_interval(env));
    serve_headless(page_origin);
  }

  auto window = run_window_host(
      WindowStart{page_origin, config, *runtime, updater_client, pages, std::move(second_starts)});
  if (!window) show_fatal_error(window.error());
  // _Exit runs no destructors and flushes no streams, so buffered output must leave here. It also
  // ends the process without joining the runtime's threads.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace nivo
