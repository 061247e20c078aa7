#include "platform/stop_signals.h"

#include <csignal>

#include <unistd.h>

namespace nivo {
namespace {

void exit_now(int) {
  _exit(0);
}

}  // namespace

// A handler rather than sigwait: the web engine's libraries start threads of
// their own before main, and a signal may land on any of them.
void exit_on_stop_requests() {
  struct sigaction action {};
  action.sa_handler = exit_now;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void wait_until_stopped() {
  for (;;)
    pause();
}

}  // namespace nivo
