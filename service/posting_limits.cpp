/*
 * Keeps a fractional allowance per account and kind, refilled from elapsed time and spent one unit
 * per admitted post, all under one mutex.
 */
#include "service/posting_limits.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace nivo::service {
namespace {

using Seconds = std::chrono::duration<double>;

// Rounds up with a floor of 1, so the answer never says 0 seconds.
ApiAnswer too_fast(PostingLimits::Kind kind, Seconds wait) {
  std::string what = kind == PostingLimits::Kind::Message ? "сообщений" : "файлов";
  auto seconds = std::max<long long>(1, static_cast<long long>(std::ceil(wait.count())));
  return answer_error(
      429, "Слишком много " + what + " подряд. Повторите через " + std::to_string(seconds) + " с.");
}

}  // namespace

std::optional<ApiAnswer> PostingLimits::admit(std::int64_t user_id, Kind kind,
                                              Clock::time_point now) {
  const Rate rate = kind == Kind::Message ? kMessages : kUploads;
  std::lock_guard guard(mutex_);
  auto [it, fresh] = allowances_.try_emplace({user_id, kind}, Allowance{rate.burst, now});
  Allowance& allowance = it->second;
  // A `now` that is not later regains nothing and leaves `at` alone, so no interval counts twice.
  if (!fresh && now > allowance.at) {
    double regained = Seconds(now - allowance.at) / Seconds(rate.every);
    allowance.left = std::min(rate.burst, allowance.left + regained);
    allowance.at = now;
  }
  // With 0.4 left, a message waits 0.6 × 500 ms = 0.3 s, told as 1 s.
  if (allowance.left < 1) return too_fast(kind, (1 - allowance.left) * Seconds(rate.every));
  allowance.left -= 1;
  return std::nullopt;
}

}  // namespace nivo::service
