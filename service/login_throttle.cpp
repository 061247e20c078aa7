/*
 * Decides whether a sign-in attempt may go ahead and keeps the counts behind that decision in two
 * tables, one keyed by name and address, the other by address alone. admit has to come first; once
 * the password is checked, the outcome is reported with record_failure or record_success. Each of
 * the three does its reads and writes inside one transaction. Names are lower-cased for the key,
 * so different capitals share a row. Times are in seconds and come from the caller.
 */
#include "service/login_throttle.h"

#include "service/json_input.h"
#include "service/service_log.h"

namespace nivo::service {
namespace {

struct PairCounts {
  int failures = 0;
  std::int64_t wait_until = 0;
  int successes = 0;
  std::int64_t successes_since = 0;
  std::int64_t trusted_until = 0;
};

struct AddressCounts {
  int failures = 0;
  std::int64_t wait_until = 0;
};

PairCounts read_pair(Database& db, const std::string& name, const std::string& address,
                     std::int64_t forget_before) {
  Statement query(db,
                  "SELECT failures, wait_until, successes, successes_since, trusted_until, "
                  "last_seen FROM login_pairs WHERE name = ?1 AND address = ?2");
  query.bind(1, name).bind(2, address);
  PairCounts counts;
  if (!query.step()) return counts;
  counts.successes = static_cast<int>(query.integer(2));
  counts.successes_since = query.integer(3);
  counts.trusted_until = query.integer(4);
  // Trust carries its own end time and by default lasts 30 days against one day for failures, so
  // the row is read whatever its age and just the failures and their wait are dropped here.
  if (query.integer(5) >= forget_before) {
    counts.failures = static_cast<int>(query.integer(0));
    counts.wait_until = query.integer(1);
  }
  return counts;
}

void write_pair(Database& db, const std::string& name, const std::string& address,
                const PairCounts& counts, std::int64_t now) {
  Statement upsert(
      db,
      "INSERT INTO login_pairs (name, address, failures, wait_until, successes, "
      "successes_since, trusted_until, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (name, address) DO UPDATE SET failures = excluded.failures, "
      "wait_until = excluded.wait_until, successes = excluded.successes, "
      "successes_since = excluded.successes_since, "
      "trusted_until = excluded.trusted_until, last_seen = excluded.last_seen");
  upsert.bind(1, name)
      .bind(2, address)
      .bind(3, std::int64_t{counts.failures})
      .bind(4, counts.wait_until)
      .bind(5, std::int64_t{counts.successes})
      .bind(6, counts.successes_since)
      .bind(7, counts.trusted_until)
      .bind(8, now)
      .step();
}

// Nothing in this row outlives the forget time, so the query itself passes over stale rows and
// they read as zeros.
AddressCounts read_address(Database& db, const std::string& address, std::int64_t forget_before) {
  Statement query(db,
                  "SELECT failures, wait_until FROM login_addresses "
                  "WHERE address = ?1 AND last_seen >= ?2");
  query.bind(1, address).bind(2, forget_before);
  if (!query.step()) return {};
  return AddressCounts{static_cast<int>(query.integer(0)), query.integer(1)};
}

void write_address(Database& db, const std::string& address, const AddressCounts& counts,
                   std::int64_t now) {
  Statement upsert(db,
                   "INSERT INTO login_addresses (address, failures, wait_until, last_seen) "
                   "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (address) DO UPDATE SET "
                   "failures = excluded.failures, wait_until = excluded.wait_until, "
                   "last_seen = excluded.last_seen");
  upsert.bind(1, address)
      .bind(2, std::int64_t{counts.failures})
      .bind(3, counts.wait_until)
      .bind(4, now)
      .step();
}

// The name as typed may be anything up to 64 characters; the log gets it
// quoted and cut so that it cannot pass for another field.
std::string name_for_log(const std::string& name) {
  std::string shown;
  for (char c : name.substr(0, 64))
    shown += c == '"' || c == '\\' ? '_' : c;
  return "\"" + shown + "\"";
}

}  // namespace

std::int64_t LoginThrottle::wait_after(int failures, int free_failures) const {
  // With 3 free failures the second gives no wait, the third 1 s and the fourth 2 s; the 13th
  // would give 1024 s but is capped at the default 900.
  int over = failures - free_failures;
  if (over < 0) return 0;
  // Keeps the shift below within 64 bits however far the count climbs.
  if (over >= 30) return limits_.longest_wait;
  return std::min<std::int64_t>(std::int64_t{1} << over, limits_.longest_wait);
}

std::optional<LoginRefusal> LoginThrottle::admit(const std::string& name,
                                                 const std::string& address, std::int64_t now) {
  std::string key = lower_text(name);
  std::int64_t forget_before = now - limits_.forget_after;
  Transaction transaction(db_);
  PairCounts pair = read_pair(db_, key, address, forget_before);
  // A refusal returns before anything is written, so trying again during a wait does not lengthen
  // it.
  if (pair.wait_until > now)
    return LoginRefusal{LoginRefusal::Reason::Failures, pair.wait_until - now};
  // The window is fixed from its first success: one opened at 1000 and holding ten successes
  // refuses at 1300 with 300 s left, by the default limits.
  std::int64_t successes_end = pair.successes_since + limits_.success_window;
  if (successes_end > now && pair.successes >= limits_.successes_per_window)
    return LoginRefusal{LoginRefusal::Reason::Successes, successes_end - now};
  AddressCounts from = read_address(db_, address, forget_before);
  // Trust lifts the address wait alone; the pair's own wait above still holds.
  if (from.wait_until > now && pair.trusted_until <= now)
    return LoginRefusal{LoginRefusal::Reason::Failures, from.wait_until - now};
  // The wait is charged in advance too: with the default limits the third admission in a row
  // already blocks the pair for a second, unless a success is recorded.
  ++pair.failures;
  pair.wait_until = now + wait_after(pair.failures, limits_.free_pair_failures);
  write_pair(db_, key, address, pair, now);
  // Refusing on a failed write would let a full disk lock everyone out.
  (void)transaction.commit();
  return std::nullopt;
}

void LoginThrottle::record_failure(const std::string& name, const std::string& address,
                                   std::int64_t now) {
  std::string key = lower_text(name);
  std::int64_t forget_before = now - limits_.forget_after;
  Transaction transaction(db_);
  PairCounts pair = read_pair(db_, key, address, forget_before);
  // admit has already counted this attempt, so adding one here would count it twice. The floor of
  // 1 covers a count that is gone by now, for example reset by a parallel success.
  pair.failures = std::max(pair.failures, 1);
  std::int64_t pair_wait = wait_after(pair.failures, limits_.free_pair_failures);
  pair.wait_until = now + pair_wait;
  write_pair(db_, key, address, pair, now);
  AddressCounts from = read_address(db_, address, forget_before);
  // admit leaves the address count alone, so the failure is added here.
  ++from.failures;
  std::int64_t address_wait = wait_after(from.failures, limits_.free_address_failures);
  from.wait_until = now + address_wait;
  write_address(db_, address, from, now);
  forget_old(now);
  (void)transaction.commit();
  if (pair_wait > 0 || address_wait > 0)
    log_event("sign-in locked: name " + name_for_log(name) + " address " + address + " failures " +
              std::to_string(pair.failures) + " (address " + std::to_string(from.failures) +
              ") wait " + std::to_string(std::max(pair_wait, address_wait)) + " s");
}

void LoginThrottle::record_success(const std::string& name, const std::string& address,
                                   std::int64_t now) {
  std::string key = lower_text(name);
  Transaction transaction(db_);
  PairCounts pair = read_pair(db_, key, address, now - limits_.forget_after);
  // Clears what admit charged. The address count stays as it is, so signing in to one account does
  // not wipe out failures made on other names.
  pair.failures = 0;
  pair.wait_until = 0;
  pair.trusted_until = now + limits_.trusted_for;
  if (pair.successes_since + limits_.success_window > now) {
    ++pair.successes;
  } else {
    pair.successes = 1;
    pair.successes_since = now;
  }
  write_pair(db_, key, address, pair, now);
  forget_old(now);
  (void)transaction.commit();
}

void LoginThrottle::forget_old(std::int64_t now) {
  std::int64_t before = now - limits_.forget_after;
  // A pair's row is kept past the forget time while its trust lasts, or the trust would be lost
  // with it.
  Statement pairs(db_, "DELETE FROM login_pairs WHERE last_seen < ?1 AND trusted_until < ?2");
  pairs.bind(1, before).bind(2, now).step();
  Statement addresses(db_, "DELETE FROM login_addresses WHERE last_seen < ?1");
  addresses.bind(1, before).step();
}

}  // namespace nivo::service
