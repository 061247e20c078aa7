#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/database.h"

namespace nivo::service {

// Why a sign-in is refused before its password is checked.
struct LoginRefusal {
  enum class Reason { Failures, Successes };
  Reason reason;
  std::int64_t wait_seconds;
};

// Slows password guessing per (name, address) pair and per address with
// waits that double from failure to failure. A right password from an
// address that has not been failing for the name is never refused, so an
// attacker elsewhere cannot lock an account. The counts live in the database:
// a restart does not hand out fresh attempts.
class LoginThrottle {
 public:
  struct Limits {
    // Failures a pair may make before the first wait of one second.
    int free_pair_failures = 3;
    // Failures over all names before the address itself has to wait.
    int free_address_failures = 20;
    std::int64_t longest_wait = 15 * 60;
    // Each success starts a session: more than this many per pair within
    // success_window are refused.
    int successes_per_window = 10;
    std::int64_t success_window = 10 * 60;
    // A pair that signed in lately is not held up by its address's failures.
    std::int64_t trusted_for = 30LL * 24 * 3600;
    // Counts untouched this long are forgotten.
    std::int64_t forget_after = 24 * 3600;
  };

  explicit LoginThrottle(Database& db) : db_(db) {}
  LoginThrottle(Database& db, Limits limits) : db_(db), limits_(limits) {}

  // Admits an attempt or tells how long to wait. An admitted attempt counts
  // as a failure of its pair until record_success, so parallel guesses gain
  // nothing over sequential ones.
  std::optional<LoginRefusal> admit(const std::string& name, const std::string& address,
                                    std::int64_t now);
  void record_failure(const std::string& name, const std::string& address, std::int64_t now);
  void record_success(const std::string& name, const std::string& address, std::int64_t now);

 private:
  std::int64_t wait_after(int failures, int free_failures) const;
  void forget_old(std::int64_t now);

  Database& db_;
  Limits limits_;
};

}  // namespace nivo::service
