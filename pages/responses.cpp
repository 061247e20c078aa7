/*
 * Builds the in-memory HTTP/1.1 answers (version 11), each with a Content-Length so that a client
 * on a kept-open connection knows where the body ends.
 */
#include "pages/responses.h"

namespace nivo {

namespace http = boost::beast::http;

HttpResponse empty_response(http::status status) {
  HttpResponse response{status, 11};
  response.content_length(0);
  return response;
}

HttpResponse json_response(std::string body) {
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-cache");
  response.body() = std::move(body);
  // Takes the length from the body, so it has to run after the body is set.
  response.prepare_payload();
  return response;
}

HttpResponse text_response(http::status status, std::string body) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

}  // namespace nivo
