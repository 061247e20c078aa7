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

// A request target in origin form: the path and query of an absolute-form
// target, without a fragment.  Routing and relaying both use this.
std::string_view origin_form(std::string_view target);

// The authority of an absolute-form target, or "" for an origin-form one.
std::string_view target_authority(std::string_view target);

// The path of a request target, in origin or absolute form, without query.
std::string_view target_path(std::string_view target);

}  // namespace nivo
