#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "common/shell_event.h"

namespace nivo {

// The thread-safe half of the window loop's event proxy: any thread pushes,
// the loop takes everything pending in posting order.  `wake` is called
// once per batch, when the first event arrives after the loop last took.
class EventQueue {
 public:
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(ShellEvent event);
  std::vector<ShellEvent> take_all();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<ShellEvent> pending_;
  bool wake_requested_ = false;
};

}  // namespace nivo
