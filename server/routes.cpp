/*
 * Sorts request targets into the server's routes and says which methods each route takes.
 * target_path is the step before route_for: it reduces an absolute-form target with origin_form
 * and then cuts the query, leaving the bare path that route_for compares. The returned views point
 * into the caller's target or a literal, so the target must outlive them.
 */
#include "server/routes.h"

namespace nivo {

namespace http = boost::beast::http;

Route route_for(std::string_view path) {
  // Tested before the "/api/" prefix, which would match it too.
  if (path == "/api/chat.ws") return Route::ChatSocket;
  // The slash in the prefix matters: "/apis" is a Page, not an Api call.
  if (path == "/api" || path.starts_with("/api/")) return Route::Api;
  if (path == "/data/index.json") return Route::ScheduleList;
  if (path == "/download/web.json") return Route::PageManifest;
  if (path == "/download/version.json") return Route::VersionFile;
  return Route::Page;
}

bool route_allows(Route route, http::verb method) {
  switch (route) {
    case Route::ChatSocket:
      return method == http::verb::get;
    case Route::ScheduleList:
    case Route::PageManifest:
    case Route::VersionFile:
      return method == http::verb::get || method == http::verb::head;
    case Route::Api:
    case Route::Page:
      return true;
  }
  return false;
}

namespace {

constexpr std::string_view kSchemes[] = {"http://", "https://"};

}  // namespace

std::string_view origin_form(std::string_view target) {
  for (std::string_view scheme : kSchemes) {
    if (target.starts_with(scheme)) {
      auto slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? "/" : target.substr(slash);
      break;
    }
  }
  return target.substr(0, target.find('#'));
}

std::string_view target_authority(std::string_view target) {
  for (std::string_view scheme : kSchemes) {
    if (target.starts_with(scheme)) {
      auto rest = target.substr(scheme.size());
      return rest.substr(0, rest.find_first_of("/?#"));
    }
  }
  return {};
}

std::string_view target_path(std::string_view target) {
  auto form = origin_form(target);
  return form.substr(0, form.find('?'));
}

}  // namespace nivo
