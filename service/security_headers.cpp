/*
 * Writes the security headers of responses and works out the Content-Security-Policy of a page
 * from its own HTML. page_policy() runs a small scanner over the text: inline_parts() walks from
 * one '<' to the next, read_tag() collects attributes, element_text() takes script and style
 * bodies, and digest_source() turns each into a hash source. The digests hold only for the exact
 * text scanned, so a page must not be altered after its policy is made.
 */
#include "service/security_headers.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace nivo::service {
namespace {

namespace http = boost::beast::http;

// Inline parts of a page, each as a CSP source expression.
struct InlineParts {
  // Sets merge identical parts into one source and give the policy a stable order.
  std::set<std::string> scripts;
  std::set<std::string> styles;
  std::set<std::string> handlers;
};

// Browsers hash the text as parsed, with every line break made a line feed.
std::string digest_source(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both "a\r\nb" and "a\rb" become "a\nb" before hashing.
    if (raw[i] != '\r') {
      text += raw[i];
    } else {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The length macro counts the closing zero, so the array can be read as a C string below.
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Tag {
  std::string name;
  // A script with src has no inline text to allow, so inline_parts skips its body.
  bool has_src = false;
  std::vector<std::string> handlers;  // values of on... attributes
  std::size_t end = 0;                // just past '>'
};

// Reads the tag starting at `at` ('<' followed by a letter).
Tag read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
    tag.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
  while (i < html.size() && html[i] != '>') {
    // A slash between attributes is passed over like a space, so "<br/>" yields no attribute.
    if (is_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    std::size_t name_start = i;
    // The name may come out empty when a stray '=' stands here; the step past '=' below still
    // moves the scan on.
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>')
      ++i;
    std::string name = lower(html.substr(name_start, i - name_start));
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i++];
        // A quoted value may hold '>' without ending the tag. If the closing quote is missing, the
        // value runs to the end of the text.
        std::size_t close = std::min(html.find(quote, i), html.size());
        value = html.substr(i, close - i);
        i = std::min(close + 1, html.size());
      } else {
        std::size_t value_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '>')
          ++i;
        value = html.substr(value_start, i - value_start);
      }
    }
    if (name == "src") tag.has_src = true;
    if (name.size() > 2 && name.starts_with("on")) tag.handlers.push_back(value);
  }
  // Clamped because a tag cut off by the end of the text has no '>' to step past.
  tag.end = std::min(i + 1, html.size());
  return tag;
}

// The text of a script or style element up to its end tag, whatever its case.
std::string_view element_text(std::string_view html, std::size_t from, const std::string& name,
                              std::size_t& after) {
  const std::string end_tag = "</" + name;
  auto same = [](char a, char b) {
    // Only the page side is lowered, since the end tag is built from a name read_tag has already
    // lowered.
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  };
  auto close = std::search(html.begin() + from, html.end(), end_tag.begin(), end_tag.end(), same);
  // Left at the start of the end tag, or at the end of the text when there is none.
  after = static_cast<std::size_t>(close - html.begin());
  return html.substr(from, after - from);
}

InlineParts inline_parts(std::string_view html) {
  InlineParts parts;
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i)) {
    // Markup inside a comment gets no digest, and an unclosed comment ends the scan.
    if (html.substr(i, 4) == "<!--") {
      std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    // Steps over a '<' that opens no element, as in "</p>", "<!doctype" or "a < b".
    if (i + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
      ++i;
      continue;
    }
    Tag tag = read_tag(html, i);
    for (const auto& handler : tag.handlers)
      parts.handlers.insert(digest_source(handler));
    i = tag.end;
    if (tag.name == "script" || tag.name == "style") {
      // `i` goes in by value as the start and comes back by reference as the end. Jumping over the
      // body matters: "a<b" in a script would otherwise be read as a tag.
      std::string_view text = element_text(html, i, tag.name, i);
      if (tag.name == "style")
        parts.styles.insert(digest_source(text));
      else if (!tag.has_src)
        parts.scripts.insert(digest_source(text));
    }
  }
  return parts;
}

// Each source brings its own leading space, so the result can be put straight after 'self' and an
// empty set adds nothing.
std::string joined(const std::set<std::string>& sources) {
  std::string text;
  for (const auto& source : sources)
    text += " " + source;
  return text;
}

void set_common_headers(ResponseHead& head) {
  head.set("X-Content-Type-Options", "nosniff");
  head.set("X-Frame-Options", "DENY");
  head.set("Referrer-Policy", "same-origin");
}

}  // namespace

std::string page_policy(std::string_view html) {
  InlineParts parts = inline_parts(html);
  std::string scripts = "'self'" + joined(parts.scripts);
  // Inline event handlers match hashes only with 'unsafe-hashes'.
  if (!parts.handlers.empty()) scripts += " 'unsafe-hashes'" + joined(parts.handlers);
  // Photos and videos are previewed from blob: and data: addresses before
  // they are sent; a PDF is shown in a frame from a blob: address.
  return "default-src 'self'; script-src " + scripts + "; style-src 'self'" + joined(parts.styles) +
         "; img-src 'self' data: blob:; media-src 'self' data: blob:; frame-src 'self' blob:; "
         "connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'self'; "
         "form-action 'self'; frame-ancestors 'none'";
}

void set_page_headers(ResponseHead& head, std::string_view body) {
  set_common_headers(head);
  auto type = head.find(http::field::content_type);
  // Content-Type must be set before this call. A prefix test lets "text/html; charset=utf-8" count
  // as a page, while other types get the policy of an empty page, without digests.
  bool is_page = type != head.end() && lower(type->value()).starts_with("text/html");
  head.set("Content-Security-Policy", page_policy(is_page ? body : std::string_view()));
}

void set_site_file_headers(ResponseHead& head, const std::string& policy) {
  set_common_headers(head);
  head.set("Content-Security-Policy", policy);
}

void set_data_headers(ResponseHead& head) {
  set_common_headers(head);
  // A policy the caller has set earlier is kept; the strict default only fills the gap.
  if (head.find("Content-Security-Policy") == head.end())
    head.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
}

void set_transport_headers(ResponseHead& head, bool tls) {
  // The age is in seconds: 365 days × 86400 = 31536000. Nothing is sent over plain HTTP.
  if (tls) head.set(http::field::strict_transport_security, "max-age=31536000");
}

}  // namespace nivo::service
