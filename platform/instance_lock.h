#pragma once

#include <filesystem>

#include "common/result.h"

namespace nivo {

enum class LockOutcome {
  Acquired,      // this process now owns the data directory
  HeldElsewhere  // another running process owns it
};

// Opens (creating, never truncating) the lock file and asks for an
// exclusive lock without waiting.  When acquired, the descriptor stays open
// for the life of the process: the lock belongs to the process, so a file
// left by a crashed one blocks nothing.
Result<LockOutcome> take_instance_lock(const std::filesystem::path& lock_file);

}  // namespace nivo
