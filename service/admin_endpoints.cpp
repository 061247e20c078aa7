// drivers.php, users.php, invites.php, register.php
#include "service/account_names.h"
#include "service/accounts.h"
#include "service/clock_text.h"
#include "service/credentials.h"
#include "service/driver_directory.h"
#include "service/endpoint_helpers.h"
#include "service/endpoints.h"
#include "service/json_input.h"

namespace nivo::service {
namespace {

constexpr const char* kBadInvite = "Ссылка недействительна или уже использована.";

json driver_json(const DriverRow& row) {
  return json{{"id", row.id}, {"tab_code", row.tab_code}, {"name", row.name}};
}

// The personnel-number text and name of a directory row, both required.
std::variant<DriverRow, ApiAnswer> read_driver_fields(const json& body) {
  auto tab = text_member(body, "tab_code", 32);
  if (auto* no = refusal(tab)) return *no;
  auto name = text_member(body, "name", 64);
  if (auto* no = refusal(name)) return *no;
  DriverRow row{0, trim(std::get<std::string>(tab)), trim(std::get<std::string>(name))};
  if (row.tab_code.empty()) return answer_error(400, "Укажите табельный номер");
  if (row.name.empty()) return answer_error(400, "Укажите имя");
  if (!is_personnel_number_text(row.tab_code))
    return answer_error(400, std::string(kPersonnelNumberRule));
  if (!is_plain_text(row.tab_code, false) || !is_plain_text(row.name, false))
    return answer_error(400, "Недопустимые символы");
  return row;
}

ApiAnswer add_driver(ServiceContext& context, const json& body) {
  auto fields = read_driver_fields(body);
  if (auto* no = refusal(fields)) return *no;
  DriverRow row = std::get<DriverRow>(fields);
  auto guard = context.db.lock();
  Statement insert(context.db.handle(), "INSERT INTO drivers (tab_code, name) VALUES (?, ?)");
  insert.bind(1, row.tab_code).bind(2, row.name).step();
  if (insert.failed()) return answer_error(500, "Не удалось сохранить");
  row.id = context.db.last_insert_id();
  return answer_ok(json{{"driver", driver_json(row)}});
}

ApiAnswer change_driver(ServiceContext& context, const json& body) {
  auto id = integer_member(body, "id");
  if (auto* no = refusal(id)) return *no;
  auto fields = read_driver_fields(body);
  if (auto* no = refusal(fields)) return *no;
  DriverRow row = std::get<DriverRow>(fields);
  row.id = std::get<std::int64_t>(id);
  auto guard = context.db.lock();
  Statement update(context.db.handle(), "UPDATE drivers SET tab_code = ?, name = ? WHERE id = ?");
  update.bind(1, row.tab_code).bind(2, row.name).bind(3, row.id).step();
  if (update.failed()) return answer_error(500, "Не удалось сохранить");
  if (context.db.changes() == 0) return answer_error(404, "Запись не найдена");
  return answer_ok(json{{"driver", driver_json(row)}});
}

ApiAnswer delete_driver(ServiceContext& context, const json& body) {
  auto id = integer_member(body, "id");
  if (auto* no = refusal(id)) return *no;
  auto guard = context.db.lock();
  Statement drop(context.db.handle(), "DELETE FROM drivers WHERE id = ?");
  drop.bind(1, std::get<std::int64_t>(id)).step();
  if (context.db.changes() == 0) return answer_error(404, "Запись не найдена");
  return answer_ok(json{{"ok", true}});
}

// A usable invitation: known, unused and not expired.
bool invite_usable(Database& db, const std::string& token) {
  if (token.empty() || token.size() > 128) return false;
  auto guard = db.lock();
  Statement query(
      db.handle(),
      "SELECT 1 FROM invites WHERE token_hash = ? AND used_by IS NULL AND expires_at > ?");
  query.bind(1, token_digest(token)).bind(2, unix_now());
  return query.step();
}

// The Host of a request is the sender's to choose: a link built from it could
// send a new driver's password to another site.
Result<std::string> invitation_origin(const ServiceSettings& settings) {
  if (!settings.public_origin.empty()) return settings.public_origin;
  const std::string& listen = settings.listen_origin;
  if (listen.find("://0.0.0.0:") != std::string::npos ||
      listen.find("://[::]:") != std::string::npos)
    return fail("Сервис слушает все адреса: задайте адрес сайта для ссылок (--public-origin)");
  return listen;
}

// Claiming the invitation and creating the account commit together, so a
// link used twice at once registers one account.
std::variant<SessionUser, ApiAnswer> create_invited_account(ServiceContext& context,
                                                            const std::string& token,
                                                            const std::string& name,
                                                            const std::string& password_hash) {
  std::string digest = token_digest(token);
  auto guard = context.db.lock();
  Transaction transaction(context.db);
  Statement claim(context.db.handle(),
                  "UPDATE invites SET used_by = 0, used_at = ? "
                  "WHERE token_hash = ? AND used_by IS NULL AND expires_at > ?");
  std::int64_t now = unix_now();
  claim.bind(1, now).bind(2, digest).bind(3, now).step();
  if (context.db.changes() == 0) return answer_error(410, kBadInvite);
  auto user = insert_user(context.db, name, password_hash, false);
  if (!user) return answer_error(409, user.error());
  Statement mark(context.db.handle(), "UPDATE invites SET used_by = ? WHERE token_hash = ?");
  mark.bind(1, user->id).bind(2, digest).step();
  if (!transaction.commit()) return answer_error(500, "Не удалось сохранить");
  return user.value();
}

// The new driver is signed in at once: the service has just been given the password.
ApiAnswer register_account(ServiceContext& context, const json& body, bool secure) {
  auto token = text_member(body, "token", 128);
  if (refusal(token)) return answer_error(400, kBadInvite);
  auto name = text_member(body, "name", 64);
  if (auto* no = refusal(name)) return *no;
  auto password = text_member(body, "password", 128);
  if (auto* no = refusal(password)) return *no;
  auto repeat = text_member(body, "password2", 128);
  if (auto* no = refusal(repeat)) return *no;
  if (!invite_usable(context.db, std::get<std::string>(token)))
    return answer_error(410, kBadInvite);
  if (std::get<std::string>(password) != std::get<std::string>(repeat))
    return answer_error(400, "Пароли не совпадают");
  auto new_name = account_name(std::get<std::string>(name));
  if (!new_name) return answer_error(400, new_name.error());
  auto hashed = checked_password_hash(std::get<std::string>(password));
  if (!hashed) return answer_error(400, hashed.error());

  auto created = create_invited_account(context, std::get<std::string>(token), new_name.value(),
                                        hashed.value());
  if (auto* no = refusal(created)) return *no;
  const SessionUser& user = std::get<SessionUser>(created);
  auto session = start_session(context.db, user.id);
  // The account stands either way; without a session the answer names no user and
  // the page shows only that the registration is done.
  if (!session) return answer_ok(json{{"ok", true}});
  ApiAnswer answer = answer_ok(json{{"ok", true}, {"user", user_json(user)}});
  answer.set_cookies.push_back(session_cookie(session.value(), secure));
  return answer;
}

}  // namespace

ApiAnswer drivers_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method == "GET") {
    json drivers = json::array();
    for (const auto& row : list_drivers(context.db))
      drivers.push_back(driver_json(row));
    return answer_ok(json{{"drivers", std::move(drivers)}});
  }
  if (request.method != "POST" && request.method != "PATCH" && request.method != "DELETE")
    return method_not_allowed();
  if (!request.user->is_admin()) return admins_only();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  const json& body = std::get<json>(parsed);
  if (request.method == "POST") return add_driver(context, body);
  if (request.method == "PATCH") return change_driver(context, body);
  return delete_driver(context, body);
}

ApiAnswer users_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "GET") return method_not_allowed();
  if (!request.user->is_admin()) return admins_only();
  json users = json::array();
  auto guard = context.db.lock();
  Statement query(context.db.handle(),
                  "SELECT id, name, role, tab_code, created_at FROM users ORDER BY id");
  while (query.step())
    users.push_back(json{{"id", query.integer(0)},
                         {"name", query.text(1)},
                         {"role", query.text(2)},
                         {"tab_code", query.text(3)},
                         {"created_at", query.text(4)}});
  return answer_ok(json{{"users", std::move(users)}});
}

ApiAnswer invites_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "POST") return method_not_allowed();
  if (!request.user->is_admin()) return admins_only();
  auto origin = invitation_origin(context.settings);
  if (!origin) return answer_error(503, origin.error());
  std::string token = random_token();
  std::int64_t now = unix_now();
  std::int64_t expires = now + std::int64_t(context.settings.invite_lifetime_hours) * 3600;
  {
    auto guard = context.db.lock();
    Statement insert(context.db.handle(),
                     "INSERT INTO invites (token_hash, created_by, created_at, expires_at) "
                     "VALUES (?, ?, ?, ?)");
    insert.bind(1, token_digest(token)).bind(2, request.user->id).bind(3, now).bind(4, expires);
    insert.step();
    if (insert.failed()) return answer_error(500, "Не удалось создать приглашение");
  }
  return answer_ok(json{{"url", origin.value() + "/invite.html?token=" + token},
                        {"token", token},
                        {"expires_at", moscow_minute(expires)}});
}

ApiAnswer register_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method == "GET") {
    auto it = request.query.find("token");
    if (it == request.query.end() || !invite_usable(context.db, it->second))
      return answer_error(410, kBadInvite);
    return answer_ok(json{{"ok", true}});
  }
  if (request.method != "POST") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  return register_account(context, std::get<json>(parsed), request.secure);
}

}  // namespace nivo::service
