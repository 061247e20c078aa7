#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

const LinkPolicy kPolicy{"http://127.0.0.1:47321", "https://public.example"};

struct Case {
  const char* url;
  bool allow;
  const char* opened;  // nullptr: nothing opens
};

TEST(NavigationPolicy, DecidesEveryKindOfAddress) {
  const Case cases[] = {
      // the page origin
      {"http://127.0.0.1:47321/", true, nullptr},
      {"http://127.0.0.1:47321", true, nullptr},
      {"http://127.0.0.1:47321/admin/index.html?x=1#top", true, nullptr},
      {"http://127.0.0.1:47321?q", true, nullptr},
      {"http://127.0.0.1:47321#frag", true, nullptr},
      // look-alikes of the origin are external
      {"http://127.0.0.1:47321@elsewhere.example/", false,
       "http://127.0.0.1:47321@elsewhere.example/"},
      {"http://127.0.0.1:473210/", false, "http://127.0.0.1:473210/"},
      {"http://127.0.0.1:47321.evil.example/", false, "http://127.0.0.1:47321.evil.example/"},
      {"http://127.0.0.1:47322/", false, "http://127.0.0.1:47322/"},
      {"https://127.0.0.1:47321/", false, "https://127.0.0.1:47321/"},
      // other local schemes
      {"about:blank", true, nullptr},
      {"blob:http://127.0.0.1:47321/5f0c", true, nullptr},
      {"data:text/plain,hello", true, nullptr},
      // external web pages go to the browser
      {"https://example.org/page", false, "https://example.org/page"},
      {"http://example.org/", false, "http://example.org/"},
      // anything else is dropped silently
      {"HTTPS://example.org/", false, nullptr},
      {"Http://example.org/", false, nullptr},
      {"mailto:depot@example.org", false, nullptr},
      {"ftp://files.example.org/x", false, nullptr},
      {"file:///etc/passwd", false, nullptr},
      {"javascript:alert(1)", false, nullptr},
      {"", false, nullptr},
      // download links inside the origin open the public download
      {"http://127.0.0.1:47321/download/nivo-lm2-windows.zip", false,
       "https://public.example/download/nivo-lm2-windows.zip"},
      {"http://127.0.0.1:47321/download/nivo-lm2.apk?v=2", false,
       "https://public.example/download/nivo-lm2.apk"},
      {"blob:http://127.0.0.1:47321/x/download/nivo-lm2.apk", false,
       "https://public.example/download/nivo-lm2.apk"},
      // ...and outside it the address itself opens
      {"https://other.example/download/nivo-lm2-windows.zip", false,
       "https://other.example/download/nivo-lm2-windows.zip"},
      {"http://127.0.0.1:47321/download/web.json", true, nullptr},
  };
  for (const auto& c : cases) {
    NavigationDecision decision = decide_navigation(kPolicy, c.url);
    EXPECT_EQ(decision.allow, c.allow) << c.url;
    if (c.opened) {
      EXPECT_EQ(decision.open_externally, std::optional<std::string>(c.opened)) << c.url;
    } else {
      EXPECT_FALSE(decision.open_externally.has_value()) << c.url;
    }
  }
}

TEST(NavigationPolicy, DownloadRulePrefersTheWindowsPackage) {
  EXPECT_EQ(download_link_target(kPolicy, "x/download/nivo-lm2.apk/download/nivo-lm2-windows.zip"),
            "https://public.example/download/nivo-lm2-windows.zip");
  EXPECT_EQ(download_link_target(kPolicy, "https://a.example/download/nivo-lm2.apk"),
            "https://public.example/download/nivo-lm2.apk");
  EXPECT_FALSE(download_link_target(kPolicy, "http://127.0.0.1:47321/download/nivo-lm2.zip"));
}

TEST(NavigationPolicy, PageOriginNeedsABoundary) {
  EXPECT_TRUE(is_page_origin_url("http://127.0.0.1:5000", "http://127.0.0.1:5000/x"));
  EXPECT_FALSE(is_page_origin_url("http://127.0.0.1:5000", "http://127.0.0.1:50001/"));
  EXPECT_FALSE(is_page_origin_url("http://127.0.0.1:5000", "http://127.0.0.1:5000\\@x/"));
  EXPECT_FALSE(is_page_origin_url("http://127.0.0.1:5000", "about:blank"));
}

}  // namespace
}  // namespace nivo
