/*
 * Turns raw request paths into clean relative page paths and decides which of those may be served.
 * normalize_page_path decodes, validates and splits the text, while the deny and allow checks
 * compare its result with fixed tables. Those checks do no cleaning themselves, so they must be
 * given normalised paths.
 */
#include "pages/page_path.h"

#include "common/utf8.h"

#include <array>
#include <vector>

namespace nivo {
namespace {

constexpr std::array<std::string_view, 6> kAllowedTopFiles = {
    "index.html", "invite.html", "sw.js", "favicon.png", "favicon-32.png", "apple-touch-icon.png"};
constexpr std::array<std::string_view, 4> kAllowedTopDirectories = {"css", "js", "data", "admin"};
constexpr std::array<std::string_view, 3> kDeniedNames = {"cookies.txt", "package.json",
                                                          "package-lock.json"};
constexpr std::array<std::string_view, 7> kDeniedFirstComponents = {
    "server", "deploy", "scripts", "api", "uploads", ".git", "node_modules"};

// Gives -1 for a character that is no hexadecimal digit, which percent_decode takes as a sign to
// keep the "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  for (auto entry : table) {
    if (entry == value) return true;
  }
  return false;
}

std::string_view first_component(std::string_view path) {
  return path.substr(0, path.find('/'));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%zz" are copied as
    // they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

NormalizedPagePath normalize_page_path(std::string_view raw) {
  NormalizedPagePath rejected;
  auto cut = raw.find_first_of("?#");
  // The query is cut off before decoding, so an encoded "%3F" stays part of the name. Checks come
  // after decoding, so an encoded dot, slash or zero byte meets the same rules as a plain one.
  std::string decoded = percent_decode(raw.substr(0, cut));
  if (!is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) {
    return rejected;
  }

  std::string_view rest = decoded;
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  if (rest.empty()) {
    return {NormalizedPagePath::Kind::Index, {}};
  }

  // These views point into `decoded`, which must stay unchanged until the path is joined below.
  std::vector<std::string_view> taken;
  std::size_t start = 0;
  while (true) {
    // A backslash separates components too, so "js\a.js" comes out as "js/a.js" and ".." cannot
    // hide behind one.
    auto end = rest.find_first_of("/\\", start);
    bool last = end == std::string_view::npos;
    auto component = rest.substr(start, last ? std::string_view::npos : end - start);
    if (!component.empty() && component.front() == '.') return rejected;
    if (component.empty()) {
      // One trailing separator is accepted, as in "css/"; an empty component elsewhere, as in
      // "js//a.js", rejects the path.
      if (!(last && !taken.empty())) return rejected;
    } else {
      taken.push_back(component);
    }
    if (last) break;
    start = end + 1;
  }

  if (taken.size() == 1 && taken.front() == "admin") {
    taken.push_back("index.html");
  }
  std::string path;
  for (auto component : taken) {
    if (!path.empty()) path.push_back('/');
    path.append(component);
  }
  return {NormalizedPagePath::Kind::Page, std::move(path)};
}

bool is_denied_page_path(std::string_view path) {
  if (path.size() > 3 && path.ends_with(".php")) return true;
  if (contains(kDeniedNames, path)) return true;
  // A path without a slash is its own first component, so "server" is denied as well as
  // "server/x".
  return contains(kDeniedFirstComponents, first_component(path));
}

bool is_allowed_page_path(std::string_view path) {
  if (contains(kAllowedTopFiles, path)) return true;
  auto slash = path.find('/');
  return slash != std::string_view::npos && contains(kAllowedTopDirectories, path.substr(0, slash));
}

}  // namespace nivo
