// nivo-lm2-service: accounts, chat, plans and the public site of the
// timetable program, on one origin.
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/descriptor_limit.h"
#include "service/accounts.h"
#include "service/command_line.h"
#include "service/credentials.h"
#include "service/service_instance.h"
#include "service/systemd_notify.h"

namespace {

using namespace nivo::service;

// How long requests under way may take to finish once a stop is asked for.
constexpr std::chrono::seconds kStopGrace{5};

int failure(const std::string& message) {
  std::cerr << "nivo-lm2-service: " << message << "\n";
  return 1;
}

int add_user(const AddUserOptions& options) {
  std::string password;
  std::getline(std::cin, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
    password.pop_back();
  auto db = open_data(options.data_dir, options.database);
  if (!db) return failure(db.error());
  auto user = create_user(*db.value(), options.name, password, options.admin);
  if (!user) return failure(user.error());
  std::cout << "added " << user->name << (options.admin ? " (admin)" : "") << "\n";
  return 0;
}

int serve(const ServeOptions& options) {
  // Termination is taken by a waiting thread, not by a handler racing the workers.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  nivo::raise_descriptor_limit();

  auto instance = ServiceInstance::start(options);
  if (!instance) return failure(instance.error());
  std::cout << instance.value()->origin() << "/" << std::endl;
  notify_service_manager("READY=1");
  instance.value()->warm_site_in_background();
  int received = 0;
  sigwait(&stop_signals, &received);
  notify_service_manager("STOPPING=1");
  instance.value()->stop_gracefully(kStopGrace);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!init_credentials()) return failure("libsodium did not start");
  auto command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!command) {
    std::cerr << "nivo-lm2-service: " << command.error() << "\n" << kUsage;
    return 2;
  }
  if (auto* options = std::get_if<AddUserOptions>(&command.value())) return add_user(*options);
  return serve(std::get<ServeOptions>(command.value()));
}
