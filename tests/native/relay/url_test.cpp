/*
 * Checks how a URL is split for a connection and how a redirect's Location is resolved against the
 * URL that gave it.
 */
#include "relay/url.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

TEST(ParseUrl, SplitsWhatAConnectionNeeds) {
  auto url = parse_url("https://remote.test:8443/app/api/x.php?a=%20b#frag");
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->secure);
  EXPECT_EQ(url->host, "remote.test");
  EXPECT_EQ(url->port, 8443);
  // The query keeps its escapes undecoded, and the fragment is cut.
  EXPECT_EQ(url->target, "/app/api/x.php?a=%20b");
  EXPECT_EQ(host_header(*url), "remote.test:8443");

  auto v6 = parse_url("ws://[::1]/api/chat.ws");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 80);
  // The parsed host has no brackets, so the header must put them back; port 80 is left out as the
  // default for ws.
  EXPECT_EQ(host_header(*v6), "[::1]");

  EXPECT_EQ(parse_url("http://h?q=1")->target, "/?q=1");
  // Nothing that could end the request line or the Host header gets through,
  // as a redirect's Location could otherwise plant headers.
  for (auto bad : {"remote.test/x", "ftp://h/", "http:///x", "http://h:99999/", "http://[::1/",
                   "http://h\r\nX-Planted: 1/", "http://h\n/", "http://h/a b", "http://h/a\r\nX: 1",
                   "http://[::1\n]/", "http://h\x7f/", "http://h\xf0\xff/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(ResolveLocation, FollowsAbsoluteAndRelativeTargets) {
  const std::string base = "https://h:444/a/b.json?x=1";
  EXPECT_EQ(*resolve_location(base, "http://o/p"), "http://o/p");
  EXPECT_EQ(*resolve_location(base, "/c"), "https://h:444/c");
  EXPECT_EQ(*resolve_location(base, "c.json"), "https://h:444/a/c.json");
  // Only the scheme comes from the base here; port 444 belongs to the old host and is not carried
  // over.
  EXPECT_EQ(*resolve_location(base, "//o2/p"), "https://o2/p");
}

}  // namespace
}  // namespace nivo
