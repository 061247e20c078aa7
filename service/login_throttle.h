#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace nivo::service {

// Counts failed sign-ins per account name and per client address over a
// sliding window; past the limit further attempts are refused unchecked.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int per_name = 5;
    int per_address = 20;
    Clock::duration window = std::chrono::minutes(15);
  };
  LoginThrottle() = default;
  explicit LoginThrottle(Limits limits) : limits_(limits) {}

  // Seconds to wait when either key is over its limit.
  std::optional<int> blocked_for(const std::string& name, const std::string& address,
                                 Clock::time_point now = Clock::now());
  void record_failure(const std::string& name, const std::string& address,
                      Clock::time_point now = Clock::now());
  void record_success(const std::string& name);

 private:
  using Attempts = std::deque<Clock::time_point>;
  std::optional<int> wait_for(std::map<std::string, Attempts>& table, const std::string& key,
                              int limit, Clock::time_point now);
  void prune(Attempts& attempts, Clock::time_point now);

  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, Attempts> by_name_;
  std::map<std::string, Attempts> by_address_;
};

}  // namespace nivo::service
