/*
 * Turns a request path into a page or a refusal. find_page does the deciding and hands back an
 * open source, whose bytes are not read yet; serve_page builds on it and loads the whole page into
 * one response. Paths are normalized before they are checked, and checked before anything is
 * opened.
 */
#include "server/serve_page.h"

#include "pages/content_type.h"
#include "pages/page_path.h"

namespace nivo {

namespace http = boost::beast::http;

std::variant<FoundPage, HttpResponse> find_page(const PageStore& pages, http::verb method,
                                                std::string_view path) {
  if (method != http::verb::get && method != http::verb::head) {
    auto response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, "GET,HEAD");
    return response;
  }
  auto normalized = normalize_page_path(path);
  if (normalized.rejected()) return empty_response(http::status::not_found);
  std::string_view page_path =
      normalized.is_index() ? std::string_view("index.html") : std::string_view(normalized.path);
  // A forbidden path gets the same 404 as a missing one, so the answer does not reveal which it
  // was.
  if (is_denied_page_path(page_path) || !is_allowed_page_path(page_path)) {
    return empty_response(http::status::not_found);
  }
  auto source = pages.open_page(page_path);
  if (!source) return empty_response(http::status::not_found);
  return FoundPage{content_type_for(page_path), std::move(*source)};
}

HttpResponse serve_page(const PageStore& pages, http::verb method, std::string_view path) {
  auto found = find_page(pages, method, path);
  if (auto* refusal = std::get_if<HttpResponse>(&found)) return std::move(*refusal);
  auto& page = std::get<FoundPage>(found);
  // A valid descriptor means a file on disk; otherwise the bytes come from the bundle. A failed
  // read becomes a 404 below.
  auto bytes = page.source.file.descriptor.valid() ? read_whole_file(page.source.file.descriptor)
                                                   : std::string(page.source.bundle_bytes);
  if (!bytes) return empty_response(http::status::not_found);

  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, page.content_type);
  response.set(http::field::cache_control, "no-cache");
  response.body() = std::move(*bytes);
  response.prepare_payload();
  return response;
}

}  // namespace nivo
