#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "service/api_types.h"

namespace nivo::service {

// How fast one account may add to the chat. A person writing or sending
// photos never meets these limits; a script posting thousands a second is
// held to them, so the readers of the chat are not flooded. Kept in memory:
// a restart only hands out one fresh burst.
class PostingLimits {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Kind { Message, Upload };
  struct Rate {
    double burst;                     // posts at once after a quiet spell
    std::chrono::milliseconds every;  // one more post is allowed after this
  };
  static constexpr Rate kMessages{60, std::chrono::milliseconds(500)};
  static constexpr Rate kUploads{20, std::chrono::milliseconds(3000)};

  // Takes one post of `kind` from the account's allowance, or answers 429
  // with how long to wait.
  std::optional<ApiAnswer> admit(std::int64_t user_id, Kind kind, Clock::time_point now);
  std::optional<ApiAnswer> admit(std::int64_t user_id, Kind kind) {
    return admit(user_id, kind, Clock::now());
  }

 private:
  struct Allowance {
    double left;
    Clock::time_point at;
  };
  std::mutex mutex_;
  std::map<std::pair<std::int64_t, Kind>, Allowance> allowances_;
};

}  // namespace nivo::service
