/*
 * Builds quoted entity tags, compares them with an If-None-Match value and turns a 200 into a 304
 * without a body when the client already holds the same bytes. validate_by_body joins the steps:
 * it hashes the body, sets the tag and then asks none_match_hits.
 */
#include "pages/conditional_request.h"

#include "pages/sha256.h"

namespace nivo {
namespace {

bool is_list_space(char c) {
  return c == ' ' || c == '\t' || c == ',';
}

// Drops the weak mark, so W/"ab" and "ab" compare as equal.
std::string_view opaque_part(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string entity_tag(std::string_view digest_hex, std::string_view suffix) {
  std::string tag;
  tag.reserve(digest_hex.size() + suffix.size() + 2);
  tag += '"';
  tag += digest_hex;
  tag += suffix;
  tag += '"';
  return tag;
}

bool none_match_hits(std::string_view if_none_match, std::string_view tag) {
  std::string_view wanted = opaque_part(tag);
  std::string_view rest = if_none_match;
  for (;;) {
    while (!rest.empty() && is_list_space(rest.front()))
      rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (rest.front() == '*') {
      rest.remove_prefix(1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
      return rest.empty() || rest.front() == ',';
    }
    if (rest.starts_with("W/")) rest.remove_prefix(2);
    // A malformed list counts as no match from here on, so the client gets the full answer.
    if (rest.empty() || rest.front() != '"') return false;
    auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == wanted) return true;
    rest.remove_prefix(close + 1);
    if (!rest.empty() && !is_list_space(rest.front())) return false;
  }
}

void validate_by_body(HttpResponse& response, std::string_view if_none_match) {
  namespace http = boost::beast::http;
  // Other statuses pass through without a tag.
  if (response.result() != http::status::ok) return;
  auto tag = entity_tag(sha256_hex(response.body()));
  response.set(http::field::etag, tag);
  if (!none_match_hits(if_none_match, tag)) return;
  // Caching headers stay, as the 200 would have sent them; the body's own go.
  response.result(http::status::not_modified);
  response.erase(http::field::content_type);
  response.erase(http::field::content_length);
  response.body().clear();
}

}  // namespace nivo
