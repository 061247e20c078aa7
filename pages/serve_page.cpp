/*
 * Resolves a GET or HEAD path to an open page source, or to a ready refusal. Rejected, forbidden
 * and absent paths all give the same bare 404, so the answer does not tell them apart.
 */
#include "pages/serve_page.h"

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
  // This may view into `normalized`, which dies on return; FoundPage therefore gets its own copy
  // of the path.
  std::string_view page_path =
      normalized.is_index() ? std::string_view("index.html") : std::string_view(normalized.path);
  if (is_denied_page_path(page_path) || !is_allowed_page_path(page_path)) {
    return empty_response(http::status::not_found);
  }
  auto source = pages.open_page(page_path);
  if (!source) return empty_response(http::status::not_found);
  return FoundPage{std::string(page_path), content_type_for(page_path), std::move(*source), {}};
}

}  // namespace nivo
