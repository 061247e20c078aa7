/*
 * Checks how a raw request target becomes the index, a relative page path or a rejection, and how
 * the deny and allow lists judge relative paths.
 */
#include <gtest/gtest.h>

#include "pages/page_path.h"

namespace nivo {
namespace {

struct PathCase {
  std::string raw;
  NormalizedPagePath::Kind kind;
  // Compared for Page rows only; the empty strings in the other rows are fillers.
  std::string path;
};

constexpr auto Rejected = NormalizedPagePath::Kind::Rejected;
constexpr auto Index = NormalizedPagePath::Kind::Index;
constexpr auto Page = NormalizedPagePath::Kind::Page;

TEST(NormalizePagePath, FollowsThePathRules) {
  // Escapes are decoded and backslashes turned into slashes before the segments are judged, so
  // %5C..%5C is refused just like plain dots. A malformed escape such as %zz stays as text, but
  // bytes that decode to invalid UTF-8 are refused. A trailing slash is dropped, and admin gets
  // index.html added where css does not.
  const std::vector<PathCase> cases = {
      {"/", Index, ""},
      {"//", Index, ""},
      {"", Index, ""},
      {"/?x=1", Index, ""},
      {"/js/app.js", Page, "js/app.js"},
      {"/js/app.js?v=95#top", Page, "js/app.js"},
      {"/admin", Page, "admin/index.html"},
      {"/admin/", Page, "admin/index.html"},
      {"/css/", Page, "css"},
      {"/data%2Findex.json", Page, "data/index.json"},
      {"/js\\app.js", Page, "js/app.js"},
      {"/%zz", Page, "%zz"},
      {"/a%2", Page, "a%2"},
      {"/data/%D0%B1.json", Page, "data/б.json"},
      {"/a//b", Rejected, ""},
      {"/a/b//", Rejected, ""},
      {"/./x", Rejected, ""},
      {"/%2e%2e/x", Rejected, ""},
      {"/js/%2E%2E/%2E%2E/etc/passwd", Rejected, ""},
      {"/js%2F..%2F..%2Fetc", Rejected, ""},
      {"/js%5C..%5Csecret", Rejected, ""},
      {"/.git/config", Rejected, ""},
      {"/js/.hidden", Rejected, ""},
      {"/a%00b", Rejected, ""},
      {"/%C0%AE%C0%AE/x", Rejected, ""},  // overlong "."
      {"/%FF", Rejected, ""},
      {"/%ED%A0%80", Rejected, ""},  // surrogate
      {"/\\\\server\\share", Rejected, ""},
  };
  for (const auto& c : cases) {
    auto result = normalize_page_path(c.raw);
    EXPECT_EQ(result.kind, c.kind) << c.raw;
    if (c.kind == Page) {
      EXPECT_EQ(result.path, c.path) << c.raw;
    }
  }
}

TEST(PagePathLists, DenyAndAllow) {
  struct ListCase {
    std::string path;
    bool denied;
    bool allowed;
  };
  // The two lists answer independently: js/x.php is both denied and allowed, and css is neither,
  // so one answer does not give the other. Case counts for the allow list, as JS/app.js shows.
  const std::vector<ListCase> cases = {
      {"index.html", false, true},
      {"sw.js", false, true},
      {"js/app.js", false, true},
      {"admin/index.html", false, true},
      {"data/weekdays/203.json", false, true},
      {"css", false, false},
      {"robots.txt", false, false},
      {"api.php", true, false},
      {"js/x.php", true, true},
      {".php", true, false},
      {"package.json", true, false},
      {"cookies.txt", true, false},
      {"deploy/x.js", true, false},
      {"uploads/a.png", true, false},
      {"node_modules/x/y.js", true, false},
      {"server", true, false},
      {"JS/app.js", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_denied_page_path(c.path), c.denied) << c.path;
    EXPECT_EQ(is_allowed_page_path(c.path), c.allowed) << c.path;
  }
}

}  // namespace
}  // namespace nivo
