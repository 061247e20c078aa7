#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nivo::service {

using nlohmann::json;

// The signed-in account behind a request's session cookie.
struct SessionUser {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  std::string tab_code;
  std::string created_at;
  std::string token_digest;
  bool is_admin() const { return role == "admin"; }
};

// An API call as the endpoints see it: the HTTP layer has already read and
// bounded the body and looked up the session.
struct ApiRequest {
  std::string method;
  std::string endpoint;  // "login.php", the part after "/api/"
  std::map<std::string, std::string> query;
  std::string body;
  std::optional<SessionUser> user;
  std::string peer_address;
  // scheme://host[:port] as the request's Host names it: the sender's to
  // choose, so never a base for links the service hands out.
  std::string origin;
  bool secure = false;
  // The session could not be looked up: the database was out of reach.
  bool database_unavailable = false;
};

struct ApiAnswer {
  int status = 200;
  json body = json::object();
  std::vector<std::string> set_cookies;
};

inline ApiAnswer answer_error(int status, std::string message) {
  return ApiAnswer{status, json{{"error", std::move(message)}}, {}};
}

inline ApiAnswer answer_ok(json body = json::object()) {
  return ApiAnswer{200, std::move(body), {}};
}

}  // namespace nivo::service
