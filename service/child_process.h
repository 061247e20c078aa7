#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nivo::service {

enum class ChildOutcome { Succeeded, Failed, TimedOut, Cancelled, NotStarted };

// What a child may use: the wall time always, the others unless zero.
struct ChildLimits {
  std::chrono::milliseconds wall_time{0};
  std::chrono::seconds cpu_time{0};
  std::uint64_t address_space = 0;  // bytes
  std::uint64_t file_size = 0;      // bytes, for each file it writes
};

// Where the child's output goes: /dev/null unless a file is named.
struct ChildStreams {
  std::string output_file = {};
  std::string error_file = {};
};

// Runs a program found on PATH with exactly these arguments (no shell), its
// input on /dev/null and no inherited descriptors, in a process group of its
// own that dies with the service. The whole group is killed when the wall
// time passes or `cancel` becomes true; a child ended by its CPU limit counts
// as timed out. Blocks the calling thread.
ChildOutcome run_child(const std::vector<std::string>& argv, const ChildLimits& limits,
                       const std::atomic<bool>& cancel, const ChildStreams& streams = {});

}  // namespace nivo::service
