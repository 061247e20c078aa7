#include "server/serve_page.h"

#include "server/content_type.h"
#include "server/page_path.h"

namespace nivo {

namespace http = boost::beast::http;

HttpResponse serve_page(const PageStore& pages, http::verb method, std::string_view path) {
  if (method != http::verb::get && method != http::verb::head) {
    auto response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, "GET,HEAD");
    return response;
  }
  auto normalized = normalize_page_path(path);
  if (normalized.rejected()) return empty_response(http::status::not_found);
  std::string page_path = normalized.is_index() ? "index.html" : normalized.path;
  if (is_denied_page_path(page_path) || !is_allowed_page_path(page_path)) {
    return empty_response(http::status::not_found);
  }
  auto bytes = pages.read_page(page_path);
  if (!bytes) return empty_response(http::status::not_found);

  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, content_type_for(page_path));
  response.set(http::field::cache_control, "no-cache");
  response.body() = std::move(*bytes);
  response.prepare_payload();
  return response;
}

}  // namespace nivo
