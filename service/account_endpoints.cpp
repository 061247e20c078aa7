// me.php, login.php, logout.php, profile.php, search.php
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

ApiAnswer with_user(const SessionUser& user) {
  return answer_ok(json{{"user", user_json(user)}});
}

// Minutes are rounded up so the text does not promise too short a wait: 60 gives (60 + 59) / 60 =
// 1 minute and 61 gives 2. Zero or less is shown as 1 second.
std::string wait_text(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(std::max<std::int64_t>(1, seconds)) + " с.";
  return std::to_string((seconds + 59) / 60) + " мин.";
}

std::string throttle_message(const LoginRefusal& refusal) {
  if (refusal.reason == LoginRefusal::Reason::Successes)
    return "Слишком много входов подряд. Повторите через " + wait_text(refusal.wait_seconds);
  return "Слишком много неудачных попыток входа. Повторите через " +
         wait_text(refusal.wait_seconds);
}

// The code is trimmed before it is checked, so a value of blanks alone counts as empty and clears
// the number.
ApiAnswer change_tab_code(ServiceContext& context, const SessionUser& user, const json& body) {
  auto tab = text_member(body, "tab_code", 32);
  if (auto* no = refusal(tab)) return *no;
  std::string tab_code = trim(std::get<std::string>(tab));
  if (!is_plain_text(tab_code, false))
    return answer_error(400, "Табельный номер содержит недопустимые символы");
  // Empty clears the number.
  if (!tab_code.empty() && !is_personnel_number_text(tab_code))
    return answer_error(400, std::string(kPersonnelNumberRule));
  if (!context.accounts.set_tab_code(user.id, tab_code))
    return answer_error(500, "Не удалось сохранить");
  // Read again so the answer shows what is stored; an account gone by now gives 404.
  auto fresh = context.accounts.find_user_by_id(user.id);
  if (!fresh) return answer_error(404, "Пользователь не найден");
  return with_user(*fresh);
}

// A session left open on a shared device must not be enough to take the
// account over.
bool is_current_password(ServiceContext& context, const SessionUser& user,
                         const std::string& password) {
  // The session user carries no password hash, so the account is looked up again by name. The id
  // is compared because the name may have passed to another account since the session was read.
  auto stored = context.accounts.find_user_by_name(user.name);
  if (!stored || stored->user.id != user.id) {
    spend_verification_time(password);
    return false;
  }
  return verify_password(stored->password_hash, password);
}

// Nothing is written until every check has passed. The current password is verified before the new
// one is hashed, and the store then changes name, password and sessions in one transaction.
ApiAnswer change_name_and_password(ServiceContext& context, const SessionUser& user,
                                   const json& body) {
  auto name = text_member(body, "name", 64);
  if (auto* no = refusal(name)) return *no;
  auto password = text_member(body, "password", 128);
  if (auto* no = refusal(password)) return *no;
  auto repeat = text_member(body, "password2", 128);
  if (auto* no = refusal(repeat)) return *no;
  auto current = text_member(body, "current_password", 128, false);
  if (auto* no = refusal(current)) return *no;
  if (std::get<std::string>(password) != std::get<std::string>(repeat))
    return answer_error(400, "Пароли не совпадают");
  if (!is_current_password(context, user, std::get<std::string>(current)))
    return answer_error(403, "Неверный текущий пароль");
  // A name kept as it is stays valid even when it predates the name rule.
  std::string new_name = trim(std::get<std::string>(name));
  if (new_name != user.name) {
    auto checked = account_name(new_name);
    if (!checked) return answer_error(400, checked.error());
    new_name = std::move(checked.value());
  }
  auto hashed = checked_password_hash(std::get<std::string>(password));
  if (!hashed) return answer_error(400, hashed.error());
  // The digest of the calling session goes along so that this one session survives while the
  // account's others are deleted.
  auto refused =
      context.accounts.set_name_and_password(user.id, new_name, hashed.value(), user.token_digest);
  if (refused == AccountError::NotFound) return answer_error(404, "Пользователь не найден");
  if (refused == AccountError::NameTaken || refused == AccountError::NameLooksTaken)
    return answer_error(409, name_refusal(*refused));
  if (refused) return answer_error(500, "Не удалось сохранить");
  // Published only once the store has committed; the digest names the session that stays.
  context.changes.publish({ChangeKind::OtherSessionsEnded, user.id, user.token_digest});
  auto fresh = context.accounts.find_user_by_id(user.id);
  if (!fresh) return answer_error(404, "Пользователь не найден");
  return with_user(*fresh);
}

}  // namespace

ApiAnswer me_endpoint(ServiceContext&, const ApiRequest& request) {
  if (request.method != "GET") return method_not_allowed();
  // Having no session is a normal answer here, a success without a "user" member, not an error.
  if (!request.user) return answer_ok();
  return with_user(*request.user);
}

// Signs a user in: the throttle is asked first, then the password is verified, the outcome is
// recorded, and only then does a session start. Both throttle records use the same key as admit,
// stored_form with the peer address, so the counts meet.
ApiAnswer login_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "POST") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  const json& body = std::get<json>(parsed);
  auto name = text_member(body, "name", 64);
  if (auto* no = refusal(name)) return *no;
  auto password = text_member(body, "password", 128);
  if (auto* no = refusal(password)) return *no;
  std::string trimmed = trim(std::get<std::string>(name));
  const std::string& secret = std::get<std::string>(password);
  // Counted under the stored form, so typing a name another way (full-width
  // letters, doubled spaces) buys no fresh attempts.
  std::string stored_form = sign_in_name(trimmed);

  // Refused before the account lookup and the password check, so a throttled attempt costs
  // neither. It is not recorded as a failure either.
  if (auto refused = context.throttle.admit(stored_form, request.peer_address, unix_now()))
    return answer_error(429, throttle_message(*refused));
  // The name as typed is tried first, so an account whose stored name predates the normalizing
  // rule can still sign in; the normalized form is the second try.
  auto stored = context.accounts.find_user_by_name(trimmed);
  if (!stored && stored_form != trimmed) stored = context.accounts.find_user_by_name(stored_form);
  bool good = false;
  if (stored)
    good = verify_password(stored->password_hash, secret);
  else
    spend_verification_time(secret);
  // An unknown name and a wrong password get the same answer, so the reply does not tell which
  // names exist.
  if (!good) {
    context.throttle.record_failure(stored_form, request.peer_address, unix_now());
    return answer_error(401, "Неверное имя или пароль");
  }
  context.throttle.record_success(stored_form, request.peer_address, unix_now());
  auto token = context.accounts.start_session(stored->user.id);
  if (!token) return answer_error(500, "Не удалось начать сеанс");
  ApiAnswer answer = with_user(stored->user);
  // The token itself leaves only in this cookie; the session table holds its digest.
  answer.set_cookies.push_back(session_cookie(*token, request.secure));
  return answer;
}

ApiAnswer logout_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "POST") return method_not_allowed();
  // Logging out without a session still succeeds and still expires the cookie, so repeating the
  // call does no harm.
  if (request.user) {
    context.accounts.end_session(request.user->token_digest);
    // The digest identifies the session, so the user id is left at 0.
    context.changes.publish({ChangeKind::SessionEnded, 0, request.user->token_digest});
  }
  ApiAnswer answer = answer_ok(json{{"ok", true}});
  answer.set_cookies.push_back(expired_session_cookie(request.secure));
  return answer;
}

// Needs a signed-in request: request.user is dereferenced before anything else, so the caller must
// have checked it.
ApiAnswer profile_endpoint(ServiceContext& context, const ApiRequest& request) {
  const SessionUser& user = *request.user;
  if (request.method == "DELETE") {
    // An account already gone has nothing left to delete.
    auto refused = context.accounts.remove_user(user.id);
    if (refused == AccountError::LastAdministrator)
      return answer_error(409, "Нельзя удалить профиль единственного администратора");
    if (refused && refused != AccountError::NotFound)
      return answer_error(500, "Не удалось удалить профиль");
    // Also reached when the account was already gone, so the event is published and the cookie
    // expired in that case too.
    context.changes.publish({ChangeKind::AccountEnded, user.id});
    ApiAnswer answer = answer_ok(json{{"ok", true}});
    answer.set_cookies.push_back(expired_session_cookie(request.secure));
    return answer;
  }
  if (request.method != "PATCH") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  const json& body = std::get<json>(parsed);
  // A body with "tab_code" changes only that, even if it also holds a name or a password.
  if (body.contains("tab_code")) return change_tab_code(context, user, body);
  if (body.contains("name") || body.contains("password"))
    return change_name_and_password(context, user, body);
  return answer_error(400, "Нечего сохранять");
}

ApiAnswer search_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "GET") return method_not_allowed();
  auto it = request.query.find("q");
  // A missing "q" is treated like an empty one.
  std::string query = it == request.query.end() ? "" : trim(it->second);
  // Counted in characters, not bytes: 64 Cyrillic letters take 128 bytes and still pass.
  if (utf8_length(query) > 64) return answer_error(400, "Слишком длинный запрос");
  json results = json::array();
  for (const auto& hit : search_directory(context.directory.list(), query))
    results.push_back(json{{"label", hit.label}, {"hint", hit.hint}});
  return answer_ok(json{{"results", std::move(results)}});
}

}  // namespace nivo::service
