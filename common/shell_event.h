#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "common/result.h"

namespace nivo {

// The events that any thread posts to the window event loop.
namespace shell_event {

// One message string posted by the page.
struct Ipc {
  std::string text;
};

// An installation's progress in percent; the loop clamps it to 100.
struct Progress {
  std::uint32_t percent = 0;
};

// Reload the page the view shows.
struct Reload {};

// The outcome of a command: a JSON value on success, a message on failure.
struct Done {
  std::uint64_t id = 0;
  bool apply = false;  // set by the installation: clears the busy flag
  Result<nlohmann::json> result = nlohmann::json();
};

}  // namespace shell_event

using ShellEvent =
    std::variant<shell_event::Ipc, shell_event::Progress, shell_event::Reload, shell_event::Done>;

// Where tasks post events.  Thread-safe; the window loop handles them one at
// a time, in posting order, on the main thread.  Posting after the loop has
// gone is ignored.
class ShellEventSink {
 public:
  virtual ~ShellEventSink() = default;
  virtual void post(ShellEvent event) = 0;
};

}  // namespace nivo
