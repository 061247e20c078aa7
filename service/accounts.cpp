#include "service/accounts.h"

#include "service/account_names.h"
#include "service/clock_text.h"
#include "service/credentials.h"
#include "service/json_input.h"

namespace nivo::service {
namespace {

constexpr const char* kUserColumns = "id, name, role, tab_code, created_at";

SessionUser read_user(const Statement& row) {
  return SessionUser{row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4), {}};
}

// Touching last_used on every call would turn each read into a write.
constexpr std::int64_t kTouchEverySeconds = 600;

}  // namespace

std::optional<SessionUser> find_session(Database& db, std::string_view token) {
  if (token.empty() || token.size() > 128) return std::nullopt;
  std::string digest = token_digest(token);
  std::int64_t now = unix_now();
  auto guard = db.lock();
  Statement query(db.handle(),
                  "SELECT u.id, u.name, u.role, u.tab_code, u.created_at, s.last_used "
                  "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?");
  query.bind(1, digest);
  if (!query.step()) return std::nullopt;
  SessionUser user = read_user(query);
  std::int64_t last_used = query.integer(5);
  if (now - last_used > kSessionIdleSeconds) {
    Statement drop(db.handle(), "DELETE FROM sessions WHERE token_hash = ?");
    drop.bind(1, digest).step();
    return std::nullopt;
  }
  if (now - last_used > kTouchEverySeconds) {
    Statement touch(db.handle(), "UPDATE sessions SET last_used = ? WHERE token_hash = ?");
    touch.bind(1, now).bind(2, digest).step();
  }
  user.token_digest = digest;
  return user;
}

Result<std::string> start_session(Database& db, std::int64_t user_id) {
  std::string token = random_token();
  std::int64_t now = unix_now();
  auto guard = db.lock();
  Statement insert(db.handle(),
                   "INSERT INTO sessions (token_hash, user_id, created_at, last_used) "
                   "VALUES (?, ?, ?, ?)");
  insert.bind(1, token_digest(token)).bind(2, user_id).bind(3, now).bind(4, now).step();
  if (insert.failed()) return fail(insert.error());
  // Sessions idle past the limit are dropped as new ones start.
  Statement prune(db.handle(), "DELETE FROM sessions WHERE last_used < ?");
  prune.bind(1, now - kSessionIdleSeconds).step();
  return token;
}

void end_session(Database& db, const std::string& digest) {
  auto guard = db.lock();
  Statement drop(db.handle(), "DELETE FROM sessions WHERE token_hash = ?");
  drop.bind(1, digest).step();
}

std::optional<StoredUser> find_user_by_name(Database& db, std::string_view name) {
  auto guard = db.lock();
  Statement query(db.handle(), std::string("SELECT ") + kUserColumns +
                                   ", password_hash FROM users WHERE name = ?");
  query.bind(1, name);
  if (!query.step()) return std::nullopt;
  return StoredUser{read_user(query), query.text(5)};
}

std::optional<SessionUser> find_user_by_id(Database& db, std::int64_t id) {
  auto guard = db.lock();
  Statement query(db.handle(), std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_user(query);
}

std::optional<std::string> name_clash(Database& db, std::string_view name, std::int64_t except_id) {
  // Every account's key is worked out afresh: a newer confusables table then
  // covers old names too, and accounts that clashed before this rule keep
  // their names and sign-ins.
  auto keys = name_lookalike_keys(name);
  Statement query(db.handle(), "SELECT name FROM users WHERE id != ?");
  query.bind(1, except_id);
  std::optional<std::string> clash;
  while (query.step()) {
    std::string other = query.text(0);
    if (other == name) return "Пользователь с таким именем уже есть";
    if (!clash && keys.looks_like(name_lookalike_keys(other)))
      clash = "Пользователь с похожим именем уже есть";
  }
  return clash;
}

std::string sign_in_name(std::string_view typed) {
  auto name = account_name(typed);
  return name ? name.value() : trim(typed);
}

Result<std::string> checked_password_hash(std::string_view password) {
  if (auto problem = password_problem(password)) return fail(*problem);
  return hash_password(password);
}

Result<SessionUser> insert_user(Database& db, const std::string& name,
                                const std::string& password_hash, bool admin) {
  if (auto clash = name_clash(db, name, 0)) return fail(*clash);
  std::string created = moscow_minute(unix_now());
  Statement insert(db.handle(),
                   "INSERT INTO users (name, password_hash, role, created_at) VALUES (?, ?, ?, ?)");
  insert.bind(1, name).bind(2, password_hash).bind(3, admin ? "admin" : "user").bind(4, created);
  insert.step();
  if (insert.failed()) {
    if (insert.error().find("UNIQUE") != std::string::npos)
      return fail("Пользователь с таким именем уже есть");
    return fail(insert.error());
  }
  return SessionUser{db.last_insert_id(), name, admin ? "admin" : "user", "", created, {}};
}

Result<SessionUser> create_user(Database& db, std::string_view raw_name, std::string_view password,
                                bool admin) {
  auto name = account_name(raw_name);
  if (!name) return fail(name.error());
  auto hashed = checked_password_hash(password);
  if (!hashed) return fail(hashed.error());
  auto guard = db.lock();
  return insert_user(db, name.value(), hashed.value(), admin);
}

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
  if (secure) cookie += "; Secure";
  return cookie;
}

std::string expired_session_cookie(bool secure) {
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax";
  if (secure) cookie += "; Secure";
  return cookie;
}

}  // namespace nivo::service
