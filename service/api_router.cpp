#include "service/api_router.h"

#include <map>

#include "service/endpoints.h"
#include "service/json_input.h"
#include "service/service_log.h"

namespace nivo::service {
namespace {

enum class Access { Anyone, SignedIn };

struct Endpoint {
  ApiAnswer (*handler)(ServiceContext&, const ApiRequest&);
  Access access;
  std::size_t body_limit;
};

constexpr std::size_t kSmallBody = 16 * 1024;

const std::map<std::string, Endpoint, std::less<>>& endpoints() {
  static const std::map<std::string, Endpoint, std::less<>> table = {
      {"me.php", {me_endpoint, Access::Anyone, kSmallBody}},
      {"login.php", {login_endpoint, Access::Anyone, kSmallBody}},
      {"logout.php", {logout_endpoint, Access::Anyone, kSmallBody}},
      {"register.php", {register_endpoint, Access::Anyone, kSmallBody}},
      {"profile.php", {profile_endpoint, Access::SignedIn, kSmallBody}},
      {"search.php", {search_endpoint, Access::SignedIn, kSmallBody}},
      {"drivers.php", {drivers_endpoint, Access::SignedIn, kSmallBody}},
      {"users.php", {users_endpoint, Access::SignedIn, kSmallBody}},
      {"invites.php", {invites_endpoint, Access::SignedIn, kSmallBody}},
      {"plan.php", {plan_endpoint, Access::SignedIn, 256 * 1024}},
      {"shift_tabs.php", {shift_tabs_endpoint, Access::SignedIn, kSmallBody}},
      {"chat.php", {chat_endpoint, Access::SignedIn, kSmallBody}},
      {"chat_read.php", {chat_read_endpoint, Access::SignedIn, kSmallBody}},
      {"chat_unread.php", {chat_unread_endpoint, Access::SignedIn, kSmallBody}},
      {"schedules.php", {schedules_endpoint, Access::SignedIn, 512 * 1024}},
  };
  return table;
}

}  // namespace

std::size_t body_limit_for(const std::string& endpoint) {
  auto it = endpoints().find(endpoint);
  return it == endpoints().end() ? kSmallBody : it->second.body_limit;
}

ApiAnswer route_api(ServiceContext& context, const ApiRequest& request) {
  auto it = endpoints().find(request.endpoint);
  if (it == endpoints().end()) return answer_error(404, "Нет такого адреса API");
  if (it->second.access == Access::SignedIn && !request.user)
    return answer_error(401, "Требуется вход");
  if (json_nests_deeper_than(request.body, kMaxJsonDepth)) {
    log_event("too deeply nested JSON refused: " + request.method + " " + request.endpoint +
              " from " + request.peer_address);
    return answer_error(400, kTooDeepJson);
  }
  return it->second.handler(context, request);
}

ApiAnswer method_not_allowed() {
  return answer_error(405, "Метод не поддерживается");
}

}  // namespace nivo::service
