#include "shell/event_queue.h"

namespace nivo {

void EventQueue::push(ShellEvent event) {
  bool wake_now = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(event));
    wake_now = !wake_requested_;
    wake_requested_ = true;
  }
  if (wake_now) wake_();
}

std::vector<ShellEvent> EventQueue::take_all() {
  std::lock_guard lock(mutex_);
  wake_requested_ = false;
  return std::exchange(pending_, {});
}

}  // namespace nivo
