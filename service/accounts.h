#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "service/api_types.h"
#include "service/database.h"

namespace nivo::service {

inline constexpr std::int64_t kSessionIdleSeconds = 30LL * 24 * 3600;
inline constexpr const char* kSessionCookie = "nivo_session";
// The browser keeps the cookie long; the service ends a session after 30
// idle days whatever the cookie says.
inline constexpr std::int64_t kCookieLifetimeSeconds = 400LL * 24 * 3600;

struct StoredUser {
  SessionUser user;
  std::string password_hash;
};

// The user a session token belongs to, when the session is known and was
// used within the idle limit; refreshes its last use.
std::optional<SessionUser> find_session(Database& db, std::string_view token);
// A new session for the user; the token goes to the cookie, its digest to the database.
Result<std::string> start_session(Database& db, std::int64_t user_id);
void end_session(Database& db, const std::string& token_digest);

std::optional<StoredUser> find_user_by_name(Database& db, std::string_view name);
std::optional<SessionUser> find_user_by_id(Database& db, std::int64_t id);

// Checks the name and password rules, hashes, stores. Messages are for users.
Result<SessionUser> create_user(Database& db, std::string_view name, std::string_view password,
                                bool admin);
// The two halves of create_user, for callers that insert inside their own
// transaction: the slow checks and hashing first, then the insert with the
// database lock already held. The name must come from account_name
// (account_names.h).
Result<std::string> checked_password_hash(std::string_view password);
Result<SessionUser> insert_user(Database& db, const std::string& name,
                                const std::string& password_hash, bool admin);
// Why `name` cannot be taken by the account `except_id` (0 for a new one):
// another account has it or a name that looks the same. The caller holds
// the database lock.
std::optional<std::string> name_clash(Database& db, std::string_view name, std::int64_t except_id);
// The stored form of a name typed at sign-in, so that a name registered as
// normalised is found however it was typed; the trimmed text when it breaks
// the name rule (such accounts may predate it).
std::string sign_in_name(std::string_view typed);

json user_json(const SessionUser& user);

std::string session_cookie(const std::string& token, bool secure);
std::string expired_session_cookie(bool secure);

}  // namespace nivo::service
