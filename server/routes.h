#pragma once

#include <ostream>  // boost/beast/http/verb.hpp needs it first

#include <boost/beast/http/verb.hpp>
#include <string_view>

namespace nivo {

enum class Route {
  ChatSocket,    // "/api/chat.ws"
  Api,           // "/api", "/api/" and everything below
  ScheduleList,  // "/data/index.json"
  PageManifest,  // "/download/web.json"
  VersionFile,   // "/download/version.json", relayed
  Page           // everything else
};

// The route of a request path (without its query).
Route route_for(std::string_view path);

// Whether a route answers a method; the Page route decides for itself.
bool route_allows(Route route, boost::beast::http::verb method);

// The path of a request target, in origin or absolute form, without query.
std::string_view target_path(std::string_view target);

}  // namespace nivo
