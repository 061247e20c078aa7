/*
 * Keeps users, sessions and invites in the database and holds the helpers that endpoints use for
 * names, passwords and cookies. Sessions and invites are stored under the digest of their token,
 * so a lookup digests the presented token first. Single operations take the database lock, while
 * those that must check and write as one unit open a Transaction and return before commit on
 * failure. name_clash and insert_user take no lock, which lets add_user and register_invited share
 * them.
 */
#include "service/accounts.h"

#include "service/account_names.h"
#include "service/clock_text.h"
#include "service/credentials.h"
#include "service/json_input.h"

namespace nivo::service {
namespace {

// The order is fixed by read_user, which reads columns 0 to 4 by position; a query that needs more
// appends it as column 5.
constexpr const char* kUserColumns = "id, name, role, tab_code, created_at";

// The token digest stays empty here; only find_session fills it in.
SessionUser read_user(const Statement& row) {
  return SessionUser{row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4), {}};
}

// Touching last_used on every call would turn each read into a write.
constexpr std::int64_t kTouchEverySeconds = 600;

// Checked before any digest or query, so empty and oversized tokens cost neither.
bool is_token_text(std::string_view token) {
  return !token.empty() && token.size() <= 128;
}

}  // namespace

std::optional<SessionUser> AccountStore::find_session(std::string_view token) {
  if (!is_token_text(token)) return std::nullopt;
  std::string digest = token_digest(token);
  std::int64_t now = unix_now();
  // Declared before the statement, so the statement is destroyed first, while the lock is still
  // held.
  auto guard = db_.lock();
  Statement query(db_,
                  "SELECT u.id, u.name, u.role, u.tab_code, u.created_at, s.last_used "
                  "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1");
  query.bind(1, digest);
  if (!query.step()) return std::nullopt;
  SessionUser user = read_user(query);
  std::int64_t last_used = query.integer(5);
  // Expiry is enforced on use: a session idle for too long is deleted by the very lookup that
  // finds it. As last_used is refreshed only after 600 seconds, it can lag behind the real last
  // use by that much.
  if (now - last_used > kSessionIdleSeconds) {
    (void)Statement(db_, "DELETE FROM sessions WHERE token_hash = ?1").bind(1, digest).run();
    return std::nullopt;
  }
  // At 600 seconds nothing is written, at 601 the time is updated. The result is ignored, so a
  // failed update does not end a valid session.
  if (now - last_used > kTouchEverySeconds) {
    (void)Statement(db_, "UPDATE sessions SET last_used = ?1 WHERE token_hash = ?2")
        .bind(1, now)
        .bind(2, digest)
        .run();
  }
  // Lets callers name this session later, to end it or to keep it, without holding the token.
  user.token_digest = digest;
  return user;
}

std::optional<std::string> AccountStore::start_session(std::int64_t user_id) {
  std::string token = random_token();
  std::int64_t now = unix_now();
  auto guard = db_.lock();
  Statement insert(db_,
                   "INSERT INTO sessions (token_hash, user_id, created_at, last_used) "
                   "VALUES (?1, ?2, ?3, ?3)");
  // Only the digest is stored, so the token returned below cannot be read back from the table.
  if (!insert.bind(1, token_digest(token)).bind(2, user_id).bind(3, now).run()) return std::nullopt;
  // Sessions idle past the limit are dropped as new ones start.
  (void)Statement(db_, "DELETE FROM sessions WHERE last_used < ?1")
      .bind(1, now - kSessionIdleSeconds)
      .run();
  return token;
}

// Takes the digest, as found in SessionUser, not the token. A digest that matches no row deletes
// nothing.
void AccountStore::end_session(const std::string& digest) {
  auto guard = db_.lock();
  (void)Statement(db_, "DELETE FROM sessions WHERE token_hash = ?1").bind(1, digest).run();
}

// Matches the stored name exactly; trimming and normalizing are left to the caller.
std::optional<StoredUser> AccountStore::find_user_by_name(std::string_view name) {
  auto guard = db_.lock();
  Statement query(
      db_, std::string("SELECT ") + kUserColumns + ", password_hash FROM users WHERE name = ?1");
  query.bind(1, name);
  if (!query.step()) return std::nullopt;
  return StoredUser{read_user(query), query.text(5)};
}

std::optional<SessionUser> AccountStore::find_user_by_id(std::int64_t id) {
  auto guard = db_.lock();
  Statement query(db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_user(query);
}

std::vector<SessionUser> AccountStore::list_users() {
  auto guard = db_.lock();
  Statement query(db_, std::string("SELECT ") + kUserColumns + " FROM users ORDER BY id");
  std::vector<SessionUser> users;
  while (query.step())
    users.push_back(read_user(query));
  return users;
}

// The caller holds the lock.
std::optional<AccountError> AccountStore::name_clash(std::string_view name,
                                                     std::int64_t except_id) {
  // Every account's key is worked out afresh: a newer confusables table then
  // covers old names too, and accounts that clashed before this rule keep
  // their names and sign-ins.
  auto keys = name_lookalike_keys(name);
  // On a rename the account itself is left out, or its new name could clash with its own old one.
  Statement query(db_, "SELECT name FROM users WHERE id != ?1");
  query.bind(1, except_id);
  std::optional<AccountError> clash;
  while (query.step()) {
    std::string other = query.text(0);
    if (other == name) return AccountError::NameTaken;
    // A look-alike is only remembered while the scan goes on, because a later row may hold the
    // very same name, and NameTaken is the more exact answer.
    if (!clash && keys.looks_like(name_lookalike_keys(other))) clash = AccountError::NameLooksTaken;
  }
  return clash;
}

// The caller holds the lock.
AccountResult<SessionUser> AccountStore::insert_user(const std::string& name,
                                                     const std::string& password_hash, bool admin) {
  // The new account has no id yet, so 0 is passed as the one to leave out.
  if (auto clash = name_clash(name, 0)) return *clash;
  std::string created = moscow_minute(unix_now());
  std::string role = admin ? "admin" : "user";
  Statement insert(db_,
                   "INSERT INTO users (name, password_hash, role, created_at) "
                   "VALUES (?1, ?2, ?3, ?4) RETURNING id");
  insert.bind(1, name).bind(2, password_hash).bind(3, role).bind(4, created);
  bool inserted = insert.step();
  // The id comes from the RETURNING row and is read before run() is called on the same statement.
  std::int64_t id = inserted ? insert.integer(0) : 0;
  if (!insert.run()) {
    // A unique violation gets the same answer as an exact match in name_clash.
    if (insert.error_kind() == SqlErrorKind::UniqueViolation) return AccountError::NameTaken;
    return AccountError::Failed;
  }
  if (!inserted) return AccountError::Failed;
  return SessionUser{id, name, role, "", created, {}};
}

AccountResult<SessionUser> AccountStore::add_user(const std::string& name,
                                                  const std::string& password_hash, bool admin) {
  auto guard = db_.lock();
  return insert_user(name, password_hash, admin);
}

bool AccountStore::set_tab_code(std::int64_t user_id, const std::string& tab_code) {
  auto guard = db_.lock();
  return Statement(db_, "UPDATE users SET tab_code = ?1 WHERE id = ?2")
      .bind(1, tab_code)
      .bind(2, user_id)
      .run()
      .ok();
}

std::optional<AccountError> AccountStore::set_name_and_password(std::int64_t user_id,
                                                                const std::string& name,
                                                                const std::string& password_hash,
                                                                const std::string& kept_session) {
  Transaction transaction(db_);
  Statement current(db_, "SELECT name FROM users WHERE id = ?1");
  current.bind(1, user_id);
  // No row can mean a failed query or a missing account, and the two are told apart here.
  if (!current.step()) return current.failed() ? AccountError::Failed : AccountError::NotFound;
  // An unchanged name skips the check, so an account whose name already resembles another can
  // still change its password.
  if (current.text(0) != name) {
    if (auto clash = name_clash(name, user_id)) return clash;
  }
  Statement update(db_, "UPDATE users SET name = ?1, password_hash = ?2 WHERE id = ?3");
  if (!update.bind(1, name).bind(2, password_hash).bind(3, user_id).run()) {
    if (update.error_kind() == SqlErrorKind::UniqueViolation) return AccountError::NameTaken;
    return AccountError::Failed;
  }
  // A new password ends every other session of the account.
  Statement others(db_, "DELETE FROM sessions WHERE user_id = ?1 AND token_hash != ?2");
  // The session deletion belongs to the same transaction: if it fails, the new name and password
  // are not committed either.
  if (!others.bind(1, user_id).bind(2, kept_session).run()) return AccountError::Failed;
  if (!transaction.commit()) return AccountError::Failed;
  return std::nullopt;
}

std::optional<AccountError> AccountStore::remove_user(std::int64_t user_id) {
  // Counted in the same transaction as the deletion, so two administrators
  // leaving at once cannot both pass.
  Transaction transaction(db_);
  Statement role(db_, "SELECT role FROM users WHERE id = ?1");
  role.bind(1, user_id);
  if (!role.step()) return role.failed() ? AccountError::Failed : AccountError::NotFound;
  if (role.text(0) == "admin") {
    Statement admins(db_, "SELECT COUNT(*) FROM users WHERE role = 'admin'");
    if (!admins.step()) return AccountError::Failed;
    // The count includes the account being removed, so 1 means it is the last. With two
    // administrators the first removal sees 2 and passes, the second sees 1 and is refused.
    if (admins.integer(0) <= 1) return AccountError::LastAdministrator;
  }
  if (!Statement(db_, "DELETE FROM users WHERE id = ?1").bind(1, user_id).run())
    return AccountError::Failed;
  if (!transaction.commit()) return AccountError::Failed;
  return std::nullopt;
}

// The caller supplies the token and must keep it to build the invitation, as only its digest is
// stored.
bool AccountStore::add_invite(const std::string& token, std::int64_t created_by,
                              std::int64_t created_at, std::int64_t expires_at) {
  auto guard = db_.lock();
  return Statement(db_,
                   "INSERT INTO invites (token_hash, created_by, created_at, expires_at) "
                   "VALUES (?1, ?2, ?3, ?4)")
      .bind(1, token_digest(token))
      .bind(2, created_by)
      .bind(3, created_at)
      .bind(4, expires_at)
      .run()
      .ok();
}

// Only a look, which claims nothing: the invite may be used up or expire before registration, so
// register_invited tests the same conditions again. An invite whose expires_at equals the current
// second no longer counts.
bool AccountStore::invite_usable(const std::string& token) {
  if (!is_token_text(token)) return false;
  auto guard = db_.lock();
  Statement query(
      db_, "SELECT 1 FROM invites WHERE token_hash = ?1 AND used_by IS NULL AND expires_at > ?2");
  query.bind(1, token_digest(token)).bind(2, unix_now());
  return query.step();
}

// Claims the invite, creates the user and records who used the invite, all in one transaction, so
// a refused name does not use the invite up.
AccountResult<SessionUser> AccountStore::register_invited(const std::string& token,
                                                          const std::string& name,
                                                          const std::string& password_hash) {
  if (!is_token_text(token)) return AccountError::InviteUnusable;
  std::string digest = token_digest(token);
  Transaction transaction(db_);
  std::int64_t now = unix_now();
  // The claim comes first, with 0 as a placeholder because the user has no id yet. Once used_by is
  // no longer NULL, a second claim matches no row.
  Statement claim(db_,
                  "UPDATE invites SET used_by = 0, used_at = ?1 "
                  "WHERE token_hash = ?2 AND used_by IS NULL AND expires_at > ?1");
  if (!claim.bind(1, now).bind(2, digest).run()) return AccountError::Failed;
  // No row changed means the invite is unknown, used or expired; the caller is not told which.
  if (claim.changes() == 0) return AccountError::InviteUnusable;
  auto user = insert_user(name, password_hash, false);
  if (auto* error = std::get_if<AccountError>(&user)) return *error;
  // Replaces the placeholder 0 with the id of the new user.
  Statement mark(db_, "UPDATE invites SET used_by = ?1 WHERE token_hash = ?2");
  if (!mark.bind(1, std::get<SessionUser>(user).id).bind(2, digest).run())
    return AccountError::Failed;
  if (!transaction.commit()) return AccountError::Failed;
  return user;
}

// A name that account_name refuses is still returned trimmed, so login has a key for the throttle
// even then.
std::string sign_in_name(std::string_view typed) {
  auto name = account_name(typed);
  return name ? name.value() : trim(typed);
}

Result<std::string> checked_password_hash(std::string_view password) {
  // The rules are checked first, so a refused password is never hashed.
  if (auto problem = password_problem(password)) return fail(*problem);
  return hash_password(password);
}

std::string name_refusal(AccountError error) {
  if (error == AccountError::NameTaken) return "Пользователь с таким именем уже есть";
  if (error == AccountError::NameLooksTaken) return "Пользователь с похожим именем уже есть";
  // Errors that are not about the name share this general text.
  return "Не удалось сохранить";
}

// Takes raw input and applies the same name and password rules as a profile change. The account
// store only borrows `db` for this one call, and each failure comes back as text for the user.
Result<SessionUser> create_user(Database& db, std::string_view raw_name, std::string_view password,
                                bool admin) {
  auto name = account_name(raw_name);
  if (!name) return fail(name.error());
  auto hashed = checked_password_hash(password);
  if (!hashed) return fail(hashed.error());
  auto added = AccountStore(db).add_user(name.value(), hashed.value(), admin);
  if (auto* error = std::get_if<AccountError>(&added)) return fail(name_refusal(*error));
  return std::get<SessionUser>(added);
}

// The token digest is left out, so it does not reach the client.
json user_json(const SessionUser& user) {
  return json{{"id", user.id},
              {"name", user.name},
              {"role", user.role},
              {"tab_code", user.tab_code},
              {"created_at", user.created_at}};
}

std::string session_cookie(const std::string& token, bool secure) {
  std::string cookie = std::string(kSessionCookie) + "=" + token +
                       "; Path=/; Max-Age=" + std::to_string(kCookieLifetimeSeconds) +
                       "; HttpOnly; SameSite=Lax";
  // Browsers send a Secure cookie back only over HTTPS, so on a plain connection the mark would
  // break the session.
  if (secure) cookie += "; Secure";
  return cookie;
}

std::string expired_session_cookie(bool secure) {
  // Max-Age=0 makes the browser drop the cookie. Name and path must match those in session_cookie,
  // or the old cookie would stay.
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax";
  if (secure) cookie += "; Secure";
  return cookie;
}

}  // namespace nivo::service
