#include "service/login_throttle.h"

#include "service/json_input.h"

namespace nivo::service {

void LoginThrottle::prune(Attempts& attempts, Clock::time_point now) {
  while (!attempts.empty() && now - attempts.front() >= limits_.window)
    attempts.pop_front();
}

std::optional<int> LoginThrottle::wait_for(std::map<std::string, Attempts>& table,
                                           const std::string& key, int limit,
                                           Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  prune(it->second, now);
  if (it->second.empty()) {
    table.erase(it);
    return std::nullopt;
  }
  if (static_cast<int>(it->second.size()) < limit) return std::nullopt;
  auto remaining = it->second.front() + limits_.window - now;
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(remaining).count());
}

std::optional<int> LoginThrottle::blocked_for(const std::string& name, const std::string& address,
                                              Clock::time_point now) {
  std::lock_guard guard(mutex_);
  auto by_name = wait_for(by_name_, lower_text(name), limits_.per_name, now);
  auto by_address = wait_for(by_address_, address, limits_.per_address, now);
  if (by_name && by_address) return std::max(*by_name, *by_address);
  return by_name ? by_name : by_address;
}

void LoginThrottle::record_failure(const std::string& name, const std::string& address,
                                   Clock::time_point now) {
  std::lock_guard guard(mutex_);
  // Bounded memory: a flood of random names cannot grow the tables forever.
  if (by_name_.size() > 100000) by_name_.clear();
  if (by_address_.size() > 100000) by_address_.clear();
  by_name_[lower_text(name)].push_back(now);
  by_address_[address].push_back(now);
}

void LoginThrottle::record_success(const std::string& name) {
  std::lock_guard guard(mutex_);
  by_name_.erase(lower_text(name));
}

}  // namespace nivo::service
