#pragma once

#include <ostream>  // boost/beast/http/verb.hpp needs it first

#include <boost/beast/http/verb.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "pages/page_store.h"
#include "pages/responses.h"

namespace nivo {

// A page found for a request: its page path, type, where its bytes are, and
// its entity tag once the server has worked it out (empty: none).
struct FoundPage {
  std::string page_path;
  std::string_view content_type;
  PageSource source;
  std::string etag;
};

// Looks up a request that no route claims in the page store: the page, or a
// bodiless refusal (404, or 405 for methods other than GET and HEAD).
std::variant<FoundPage, HttpResponse> find_page(const PageStore& pages,
                                                boost::beast::http::verb method,
                                                std::string_view path);

}  // namespace nivo
