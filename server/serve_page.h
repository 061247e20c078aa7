#pragma once

#include <ostream>  // boost/beast/http/verb.hpp needs it first

#include <boost/beast/http/verb.hpp>
#include <string_view>

#include "server/page_store.h"
#include "server/responses.h"

namespace nivo {

// Answers a request that no route claims, from the page store.
HttpResponse serve_page(const PageStore& pages, boost::beast::http::verb method,
                        std::string_view path);

}  // namespace nivo
