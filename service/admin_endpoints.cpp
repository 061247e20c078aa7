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

// Goes out with 400 when the token field itself is malformed and with 410 when the store says the
// invitation cannot be used.
constexpr const char* kBadInvite = "Ссылка недействительна или уже использована.";

// Listing, adding and changing share this shape, so a page can treat a row from any of them alike.
json driver_json(const DriverRow& row) {
  return json{{"id", row.id}, {"tab_code", row.tab_code}, {"name", row.name}};
}

// The personnel-number text and name of a directory row, both required.
std::variant<DriverRow, ApiAnswer> read_driver_fields(const json& body) {
  auto tab = text_member(body, "tab_code", 32);
  if (auto* no = refusal(tab)) return *no;
  auto name = text_member(body, "name", 64);
  if (auto* no = refusal(name)) return *no;
  // The id stays 0 because the body's id is not read here: change_driver fills it in, and
  // add_driver answers with the row the store returns.
  DriverRow row{0, trim(std::get<std::string>(tab)), trim(std::get<std::string>(name))};
  // Checked after trimming, so a number made only of spaces is refused as missing rather than as
  // badly formed.
  if (row.tab_code.empty()) return answer_error(400, "Укажите табельный номер");
  if (row.name.empty()) return answer_error(400, "Укажите имя");
  if (!is_personnel_number_text(row.tab_code))
    return answer_error(400, std::string(kPersonnelNumberRule));
  if (!is_plain_text(row.tab_code, false) || !is_plain_text(row.name, false))
    return answer_error(400, "Недопустимые символы");
  return row;
}

// The answer is built from the row the store hands back, since the one read from the body still
// has id 0.
ApiAnswer add_driver(ServiceContext& context, const json& body) {
  auto fields = read_driver_fields(body);
  if (auto* no = refusal(fields)) return *no;
  auto added = context.directory.add(std::get<DriverRow>(fields));
  if (!added) return answer_error(500, "Не удалось сохранить");
  return answer_ok(json{{"driver", driver_json(*added)}});
}

// The id is read before the other fields, so a body with several mistakes is refused for its id
// first. On success the answer repeats the trimmed fields as submitted; the row is not read again.
ApiAnswer change_driver(ServiceContext& context, const json& body) {
  auto id = integer_member(body, "id");
  if (auto* no = refusal(id)) return *no;
  auto fields = read_driver_fields(body);
  if (auto* no = refusal(fields)) return *no;
  DriverRow row = std::get<DriverRow>(fields);
  row.id = std::get<std::int64_t>(id);
  auto changed = context.directory.change(row);
  if (changed == DirectoryStore::Outcome::Failed) return answer_error(500, "Не удалось сохранить");
  if (changed == DirectoryStore::Outcome::NotFound) return answer_error(404, "Запись не найдена");
  return answer_ok(json{{"driver", driver_json(row)}});
}

// Only the id is read from the body. An id that is not in the directory gets 404, so deleting the
// same row twice does not succeed twice.
ApiAnswer delete_driver(ServiceContext& context, const json& body) {
  auto id = integer_member(body, "id");
  if (auto* no = refusal(id)) return *no;
  auto removed = context.directory.remove(std::get<std::int64_t>(id));
  if (removed == DirectoryStore::Outcome::Failed) return answer_error(500, "Не удалось сохранить");
  if (removed == DirectoryStore::Outcome::NotFound) return answer_error(404, "Запись не найдена");
  return answer_ok(json{{"ok", true}});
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

// Turns the store's reason into a status: 410 for the invitation, 409 for either kind of name
// clash, and 500 for whatever remains, including reasons that registration has no message of its
// own for.
ApiAnswer registration_refused(AccountError error) {
  if (error == AccountError::InviteUnusable) return answer_error(410, kBadInvite);
  if (error == AccountError::NameTaken || error == AccountError::NameLooksTaken)
    return answer_error(409, name_refusal(error));
  return answer_error(500, "Не удалось сохранить");
}

// The new driver is signed in at once: the service has just been given the password.
ApiAnswer register_account(ServiceContext& context, const json& body, bool secure) {
  auto token = text_member(body, "token", 128);
  // The refusal from text_member is replaced, so a damaged link reads as a bad invitation and not
  // as a complaint about a field the person never typed.
  if (refusal(token)) return answer_error(400, kBadInvite);
  auto name = text_member(body, "name", 64);
  if (auto* no = refusal(name)) return *no;
  auto password = text_member(body, "password", 128);
  if (auto* no = refusal(password)) return *no;
  auto repeat = text_member(body, "password2", 128);
  if (auto* no = refusal(repeat)) return *no;
  // An early look that spares a dead link the password hashing below. It reserves nothing:
  // register_invited claims the invitation later and can still refuse it.
  if (!context.accounts.invite_usable(std::get<std::string>(token)))
    return answer_error(410, kBadInvite);
  if (std::get<std::string>(password) != std::get<std::string>(repeat))
    return answer_error(400, "Пароли не совпадают");
  // The store expects names in the form account_name returns, so the typed text must not be passed
  // on directly.
  auto new_name = account_name(std::get<std::string>(name));
  if (!new_name) return answer_error(400, new_name.error());
  // The costly step comes after the cheaper checks, and it is why register.php is marked slow in
  // the router's table.
  auto hashed = checked_password_hash(std::get<std::string>(password));
  if (!hashed) return answer_error(400, hashed.error());

  auto created = context.accounts.register_invited(std::get<std::string>(token), new_name.value(),
                                                   hashed.value());
  // Reached with InviteUnusable when another request claimed the same invitation after the check
  // above.
  if (auto* error = std::get_if<AccountError>(&created)) return registration_refused(*error);
  // A reference into `created`, which therefore has to outlive the uses of `user` below.
  const SessionUser& user = std::get<SessionUser>(created);
  auto session = context.accounts.start_session(user.id);
  // The account stands either way; without a session the answer names no user and
  // the page shows only that the registration is done.
  if (!session) return answer_ok(json{{"ok", true}});
  ApiAnswer answer = answer_ok(json{{"ok", true}, {"user", user_json(user)}});
  answer.set_cookies.push_back(session_cookie(*session, secure));
  return answer;
}

}  // namespace

// Reading is open to whoever the router lets in; the limit of changes to administrators is kept in
// the router's table, not here. DELETE takes its id from a JSON body, as PATCH does.
ApiAnswer drivers_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method == "GET") {
    json drivers = json::array();
    for (const auto& row : context.directory.list())
      drivers.push_back(driver_json(row));
    return answer_ok(json{{"drivers", std::move(drivers)}});
  }
  // Tested before parsing, so an unsupported method gets 405 whatever its body holds.
  if (request.method != "POST" && request.method != "PATCH" && request.method != "DELETE")
    return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  const json& body = std::get<json>(parsed);
  if (request.method == "POST") return add_driver(context, body);
  if (request.method == "PATCH") return change_driver(context, body);
  return delete_driver(context, body);
}

// Has no role check of its own: the router's table reserves GET for administrators.
ApiAnswer users_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "GET") return method_not_allowed();
  json users = json::array();
  for (const auto& user : context.accounts.list_users())
    users.push_back(user_json(user));
  return answer_ok(json{{"users", std::move(users)}});
}

// Relies on the router having required a signed-in user, because request.user is dereferenced
// without a check.
ApiAnswer invites_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "POST") return method_not_allowed();
  // Settled before the token is made, so a service that cannot build a link stores no invitation.
  auto origin = invitation_origin(context.settings);
  if (!origin) return answer_error(503, origin.error());
  std::string token = random_token();
  std::int64_t now = unix_now();
  // Widened first so the product is computed in 64 bits. A lifetime of 48 hours adds 48 * 3600 =
  // 172800 seconds to `now`.
  std::int64_t expires = now + std::int64_t(context.settings.invite_lifetime_hours) * 3600;
  if (!context.accounts.add_invite(token, request.user->id, now, expires))
    return answer_error(500, "Не удалось создать приглашение");
  return answer_ok(json{{"url", origin.value() + "/invite.html?token=" + token},
                        {"token", token},
                        {"expires_at", moscow_minute(expires)}});
}

// GET lets the page ask whether a link still works before showing its form; POST does the
// registration. Both are open to callers without a session, so request.user may be empty here.
ApiAnswer register_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method == "GET") {
    auto it = request.query.find("token");
    // A missing token and an unusable one get the same answer.
    if (it == request.query.end() || !context.accounts.invite_usable(it->second))
      return answer_error(410, kBadInvite);
    return answer_ok(json{{"ok", true}});
  }
  if (request.method != "POST") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  return register_account(context, std::get<json>(parsed), request.secure);
}

}  // namespace nivo::service
