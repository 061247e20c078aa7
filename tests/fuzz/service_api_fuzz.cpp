// Any bytes as a call of the service's JSON API, through its own routing and
// endpoints over a database put back before every input. The first byte picks
// the endpoint, the second the method and who calls (nobody, the driver or
// the administrator); up to the first line break comes the query string, the
// rest is the body. Every answer is a status the HTTP layer can send with a
// body it can write, and no call fails inside the service (500).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "service/api_router.h"
#include "service/request_reading.h"
#include "tests/fuzz/service_harness.h"

namespace {

using namespace nivo::service;

// The router's endpoints, the upload endpoints (not the router's) and one
// that does not exist.
constexpr std::array<const char*, 19> kEndpoints = {
    "me.php",         "login.php",      "logout.php",    "register.php",    "profile.php",
    "search.php",     "drivers.php",    "users.php",     "invites.php",     "plan.php",
    "shift_tabs.php", "chat.php",       "chat_read.php", "chat_unread.php", "schedules.php",
    "chat_photo.php", "chat_video.php", "chat_file.php", "../site.php"};
constexpr std::array<const char*, 6> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};

[[noreturn]] void fault(std::string_view what, const ApiRequest& request, const ApiAnswer& answer) {
  std::cerr << "service_api_fuzz: " << what << ": " << request.method << " " << request.endpoint
            << " -> " << answer.status << " "
            << answer.body.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static nivo::fuzz::ServiceHarness harness;
  if (size < 2) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t line_end = rest.find('\n');
  std::string_view query = line_end == std::string_view::npos ? "" : rest.substr(0, line_end);
  std::string_view body = line_end == std::string_view::npos ? rest : rest.substr(line_end + 1);

  ApiRequest request;
  request.endpoint = kEndpoints[data[0] % kEndpoints.size()];
  request.method = kMethods[(data[1] & 7) % kMethods.size()];
  // The HTTP layer refuses a longer body before it is read.
  if (body.size() > body_limit_for(request.endpoint)) return 0;
  request.query = parse_query(query);
  request.body = std::string(body);
  switch ((data[1] >> 3) % 3) {
    case 1:
      request.user = harness.driver();
      break;
    case 2:
      request.user = harness.admin();
      break;
    default:
      break;
  }
  request.peer_address = "127.0.0.1";
  request.origin = "http://127.0.0.1:8080";

  ApiAnswer answer = route_api(harness.fresh(), request);
  if (answer.status < 200 || answer.status > 599) fault("an impossible status", request, answer);
  if (answer.status == 500) fault("a failure inside the service", request, answer);
  (void)answer.body.dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}
