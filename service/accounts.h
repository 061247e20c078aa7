#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

enum class AccountError {
  NotFound,
  NameTaken,
  // Another account's name looks the same (account_names.h).
  NameLooksTaken,
  // The only administrator's account stays.
  LastAdministrator,
  // The invitation is unknown, used or expired.
  InviteUnusable,
  Failed,
};

template <class T>
using AccountResult = std::variant<T, AccountError>;

// Users, their sessions and invitations. Names handed in must come from
// account_name (account_names.h) or be a stored name kept as it is.
class AccountStore {
 public:
  explicit AccountStore(Database& db) : db_(db) {}

  // The user a session token belongs to, when the session is known and was
  // used within the idle limit; refreshes its last use.
  std::optional<SessionUser> find_session(std::string_view token);
  // A new session for the user; the token goes to the cookie, its digest to the database.
  std::optional<std::string> start_session(std::int64_t user_id);
  void end_session(const std::string& token_digest);

  std::optional<StoredUser> find_user_by_name(std::string_view name);
  std::optional<SessionUser> find_user_by_id(std::int64_t id);
  std::vector<SessionUser> list_users();

  // The password hash comes from checked_password_hash.
  AccountResult<SessionUser> add_user(const std::string& name, const std::string& password_hash,
                                      bool admin);
  bool set_tab_code(std::int64_t user_id, const std::string& tab_code);
  // Also ends every session of the account but `kept_session`. A name equal
  // to the current one is not checked against the others.
  std::optional<AccountError> set_name_and_password(std::int64_t user_id, const std::string& name,
                                                    const std::string& password_hash,
                                                    const std::string& kept_session);
  std::optional<AccountError> remove_user(std::int64_t user_id);

  bool add_invite(const std::string& token, std::int64_t created_by, std::int64_t created_at,
                  std::int64_t expires_at);
  bool invite_usable(const std::string& token);
  // Claims the invitation and adds the user in one transaction, so a link
  // used twice at once registers one account.
  AccountResult<SessionUser> register_invited(const std::string& token, const std::string& name,
                                              const std::string& password_hash);

 private:
  std::optional<AccountError> name_clash(std::string_view name, std::int64_t except_id);
  AccountResult<SessionUser> insert_user(const std::string& name, const std::string& password_hash,
                                         bool admin);

  Database& db_;
};

// Checks the name and password rules, hashes, stores; messages are for
// people (the command line and tests add users this way).
Result<SessionUser> create_user(Database& db, std::string_view name, std::string_view password,
                                bool admin);
Result<std::string> checked_password_hash(std::string_view password);
// The stored form of a name typed at sign-in, so that a name registered as
// normalised is found however it was typed; the trimmed text when it breaks
// the name rule (such accounts may predate it).
std::string sign_in_name(std::string_view typed);
// What a person is told about a name the store refused.
std::string name_refusal(AccountError error);

json user_json(const SessionUser& user);

std::string session_cookie(const std::string& token, bool secure);
std::string expired_session_cookie(bool secure);

}  // namespace nivo::service
