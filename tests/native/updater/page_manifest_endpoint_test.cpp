/*
 * Checks the HTTP answer that carries the local manifest: its status, headers and exact body, and
 * how long that body is reused. The fixture ties a PageStore and a new ManifestCache to one
 * ServerState, and both tests make their own, so no cached text passes between them. The expiry
 * test hands the time to serve_page_manifest as an argument and so jumps ahead without sleeping.
 */
#include "server/page_manifest_endpoint.h"

#include <gtest/gtest.h>

#include "pages/page_manifest.h"
#include "pages/sha256.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({{"index.html", "<p>bundle</p>"}});
  return bundle;
}

struct EndpointFixture {
  TempDir dir;
  ServerState state;
  EndpointFixture() {
    state.pages = std::make_shared<PageStore>(dir / "web", std::nullopt, fixture_bundle());
    state.manifest_cache = std::make_shared<ManifestCache>();
  }
};

TEST(PageManifestEndpoint, AnswersTheLocalManifestAsCompactJsonWithoutLineFeed) {
  EndpointFixture fixture;
  auto response = serve_page_manifest(fixture.state);
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(response[boost::beast::http::field::cache_control], "no-cache");
  PageDigests files{{"index.html", sha256_hex("<p>bundle</p>")}};
  EXPECT_EQ(response.body(), R"({"revision":")" + manifest_revision(files) +
                                 R"(","files":{"index.html":")" + files["index.html"] + R"("}})");
}

TEST(PageManifestEndpoint, CachedForFifteenSecondsThenMadeAfresh) {
  EndpointFixture fixture;
  auto start = std::chrono::steady_clock::now();
  std::string first = serve_page_manifest(fixture.state, start).body();

  write_file(fixture.dir / "web/index.html", "<p>installed</p>");
  // The file has changed, but at 14,999 ms the first text is still served; at exactly 15 s it has
  // expired.
  EXPECT_EQ(serve_page_manifest(fixture.state, start + 14999ms).body(), first);

  std::string fresh = serve_page_manifest(fixture.state, start + 15s).body();
  EXPECT_NE(fresh, first);
  EXPECT_NE(fresh.find(sha256_hex("<p>installed</p>")), std::string::npos);
  // The new text is cached from the moment it was made.
  write_file(fixture.dir / "web/index.html", "<p>again</p>");
  // The second text dates from 15 s, so at 29 s it is 14 s old and still hides the newer file.
  EXPECT_EQ(serve_page_manifest(fixture.state, start + 29s).body(), fresh);
}

}  // namespace
}  // namespace nivo
