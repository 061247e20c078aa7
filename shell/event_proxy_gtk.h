#pragma once

#include "common/shell_event.h"
#include "shell/event_queue.h"

namespace nivo {

class CommandHandler;

// The event-loop proxy: posting is thread-safe and wakes the GTK main loop,
// which hands the events to the command handler in posting order.
class GtkEventProxy final : public ShellEventSink {
 public:
  GtkEventProxy();
  void attach(CommandHandler& handler) { handler_ = &handler; }
  void post(ShellEvent event) override { queue_.push(std::move(event)); }

 private:
  static int deliver(void* self);

  EventQueue queue_;
  CommandHandler* handler_ = nullptr;
};

}  // namespace nivo
