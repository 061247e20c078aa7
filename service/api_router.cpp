/*
 * Maps endpoint names to handlers and applies the shared access rules before a handler runs. One
 * table drives it all: the body limit and the slow flag can be asked for by name ahead of the
 * call, and route_api uses the same row for access and administrator checks. Handlers depend on
 * this order, since some dereference the request's user without testing it. A database failure
 * noticed while a handler runs replaces that handler's answer.
 */
#include "service/api_router.h"

#include <map>

#include "service/database.h"
#include "service/endpoint_helpers.h"
#include "service/endpoints.h"
#include "service/json_input.h"
#include "service/service_log.h"

namespace nivo::service {
namespace {

enum class Access { Anyone, SignedIn };

// Methods (space-separated) only an administrator may call; "*" for all. A
// method the endpoint does not know still gets its 405 from the endpoint.
constexpr std::string_view kAllMethods = "*";

// A row that names admin_methods must also be SignedIn: route_api dereferences the user for those
// methods, and only the SignedIn check ensures there is one.
struct Endpoint {
  ApiAnswer (*handler)(ServiceContext&, const ApiRequest&);
  Access access;
  std::size_t body_limit;
  std::string_view admin_methods = {};
  // Hashes passwords: run away from the threads that serve everything else.
  bool slow = false;
};

// Also the limit for names missing from the table, whose requests end in a 404.
constexpr std::size_t kSmallBody = 16 * 1024;

// Built on first use and never changed afterwards. std::less<> allows lookup by string_view
// without building a string, which is_slow_endpoint uses.
const std::map<std::string, Endpoint, std::less<>>& endpoints() {
  static const std::map<std::string, Endpoint, std::less<>> table = {
      {"me.php", {me_endpoint, Access::Anyone, kSmallBody}},
      {"login.php", {login_endpoint, Access::Anyone, kSmallBody, {}, true}},
      {"logout.php", {logout_endpoint, Access::Anyone, kSmallBody}},
      {"register.php", {register_endpoint, Access::Anyone, kSmallBody, {}, true}},
      {"profile.php", {profile_endpoint, Access::SignedIn, kSmallBody, {}, true}},
      {"search.php", {search_endpoint, Access::SignedIn, kSmallBody}},
      {"drivers.php", {drivers_endpoint, Access::SignedIn, kSmallBody, "POST PATCH DELETE"}},
      {"users.php", {users_endpoint, Access::SignedIn, kSmallBody, "GET"}},
      {"invites.php", {invites_endpoint, Access::SignedIn, kSmallBody, "POST"}},
      {"plan.php", {plan_endpoint, Access::SignedIn, 256 * 1024}},
      {"shift_tabs.php", {shift_tabs_endpoint, Access::SignedIn, kSmallBody, "PUT"}},
      {"chat.php", {chat_endpoint, Access::SignedIn, kSmallBody, "DELETE"}},
      {"chat_read.php", {chat_read_endpoint, Access::SignedIn, kSmallBody}},
      {"chat_unread.php", {chat_unread_endpoint, Access::SignedIn, kSmallBody}},
      {"schedules.php", {schedules_endpoint, Access::SignedIn, 512 * 1024, kAllMethods}},
  };
  return table;
}

// Compares whole words. For "PATCH" in "POST PATCH DELETE", the first space is at 4, "POST"
// differs, the rest becomes "PATCH DELETE", and its first word matches. An empty list reserves
// nothing.
bool needs_admin(const Endpoint& endpoint, std::string_view method) {
  if (endpoint.admin_methods == kAllMethods) return true;
  std::string_view rest = endpoint.admin_methods;
  while (!rest.empty()) {
    // On the last word find gives npos; substr then takes the whole remainder, and the line below
    // empties it to end the loop.
    std::size_t space = rest.find(' ');
    if (rest.substr(0, space) == method) return true;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return false;
}

}  // namespace

std::size_t body_limit_for(const std::string& endpoint) {
  auto it = endpoints().find(endpoint);
  return it == endpoints().end() ? kSmallBody : it->second.body_limit;
}

// Unknown names count as quick, since they never reach a handler.
bool is_slow_endpoint(std::string_view endpoint) {
  auto it = endpoints().find(endpoint);
  return it != endpoints().end() && it->second.slow;
}

namespace {

ApiAnswer database_unavailable() {
  return answer_error(503, "База данных сейчас недоступна, повторите попытку через минуту");
}

}  // namespace

ApiAnswer route_api(ServiceContext& context, const ApiRequest& request) {
  auto it = endpoints().find(request.endpoint);
  if (it == endpoints().end()) return answer_error(404, "Нет такого адреса API");
  // Must come before the sign-in check: with the session not looked up, a signed-in person would
  // otherwise be told to sign in again. It covers endpoints open to anyone too.
  if (request.database_unavailable) return database_unavailable();
  if (it->second.access == Access::SignedIn && !request.user)
    return answer_error(401, "Требуется вход");
  // Looks at the raw text, before any handler parses it.
  if (json_nests_deeper_than(request.body, kMaxJsonDepth)) {
    log_event("too deeply nested JSON refused: " + request.method + " " + request.endpoint +
              " from " + request.peer_address);
    return answer_error(400, kTooDeepJson);
  }
  if (needs_admin(it->second, request.method) && !request.user->is_admin()) return admins_only();
  // Whatever the handler made of rows it could not read, the caller hears
  // that the database was out of reach and may try again.
  UnavailableWatch watch;
  ApiAnswer answer = it->second.handler(context, request);
  // The handler's whole answer is dropped in that case, cookies included.
  return watch.tripped() ? database_unavailable() : answer;
}

// Kept outside the unnamed namespaces because the endpoint files call it.
ApiAnswer method_not_allowed() {
  return answer_error(405, "Метод не поддерживается");
}

}  // namespace nivo::service
