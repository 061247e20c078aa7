#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

namespace nivo {

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A bodiless answer with only a status.
HttpResponse empty_response(boost::beast::http::status status);

// 200, JSON content type, "cache-control: no-cache".
HttpResponse json_response(std::string body);

// An answer with a plain-text body and no caching header.
HttpResponse text_response(boost::beast::http::status status, std::string body);

}  // namespace nivo
