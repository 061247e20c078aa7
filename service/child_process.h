#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace nivo::service {

enum class ChildOutcome { Succeeded, Failed, TimedOut, Cancelled, NotStarted };

// Runs a program found on PATH with exactly these arguments (no shell), its
// standard streams on /dev/null (errors into `error_file` when one is named)
// and no inherited descriptors; killed when `time_limit` passes or `cancel`
// becomes true. Blocks the calling thread.
ChildOutcome run_child(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                       const std::atomic<bool>& cancel, const std::string& error_file = "");

}  // namespace nivo::service
