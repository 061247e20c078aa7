/*
 * Checks how the site's files are compressed for browsers, from the choice of a coding up to whole
 * HTTP exchanges. The first tests call the choosing, filtering and compressing functions directly.
 * The fixture tests then request pages from a running service, decode the bodies with zlib and
 * brotli themselves, and compare bytes, tags and headers with the plain copy. The last test builds
 * a site object without a service and checks the preparation of files at start-up.
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "pages/sha256.h"
#include "service/compression.h"
#include "service/content_coding.h"
#include "service_fixture.h"

namespace nivo::service {
namespace {

using C = ContentCoding;

TEST(ContentCoding, FollowsTheWeightsTheRequestGives) {
  // Each row gives the request header, the compressed forms that exist, and the coding that must
  // be chosen.
  struct Case {
    const char* accept;  // nullptr: no header
    ReadyCodings ready;
    ContentCoding chosen;
  };
  const ReadyCodings both{true, true};
  // The first flag is gzip and the second brotli.
  const ReadyCodings gzip_only{true, false};
  // The highest weight wins and a tie goes to brotli: "br;q=0.5, gzip;q=0.8" gives gzip, while
  // equal weights of 1 give brotli. The plain form takes part when it is named, so identity at 0.6
  // beats gzip at 0.5. A star covers the codings not named, so "br;q=0, *" leaves gzip. Weights
  // above 1 or with more than three decimals cannot be read.
  const Case cases[] = {
      {nullptr, both, C::identity},
      {"", both, C::identity},
      {"gzip, deflate, br, zstd", both, C::brotli},
      {"gzip, deflate, br", gzip_only, C::gzip},
      {"gzip, deflate, br", {}, C::identity},
      {"GZIP", both, C::gzip},
      {"x-gzip", both, C::gzip},
      {"br;q=0, gzip", both, C::gzip},
      {"br;q=0.5, gzip;q=0.8", both, C::gzip},
      {"br ; Q=1.0 , gzip;q=1", both, C::brotli},
      {"gzip;q=0, br;q=0", both, C::identity},
      {"gzip;q=0.5", both, C::gzip},
      {"gzip;q=0.5, identity;q=0.6", both, C::identity},
      {"gzip;q=0.5, identity;q=0.1", both, C::gzip},
      {"*", both, C::brotli},
      {"*;q=0", both, C::identity},  // nothing acceptable: the plain bytes anyway
      {"*;q=0.3, identity;q=0.2", gzip_only, C::gzip},
      {"br;q=0, *", both, C::gzip},
      {"br;q=2", both, C::identity},  // a weight that cannot be read refuses
      {"br;q=0.1234", both, C::identity},
      {"br;q=1.5", both, C::identity},
      {"deflate, compress", both, C::identity},
      {",,br,,", both, C::brotli},
  };
  for (const auto& c : cases) {
    // Whether the header is present is passed apart from its text, and a null pointer is swapped
    // for an empty string before it can be used as one.
    EXPECT_EQ(choose_coding(c.accept != nullptr, c.accept ? c.accept : "", c.ready), c.chosen)
        << (c.accept ? c.accept : "(none)");
  }
}

// Type and size both count: script text of 300 bytes is worth it and HTML of 100 bytes is not,
// while a PNG is refused at any of these sizes because its format is compressed already.
TEST(ContentCoding, CompressesOnlyTextWorthIt) {
  EXPECT_TRUE(worth_compressing("application/json; charset=utf-8", 5000));
  EXPECT_TRUE(worth_compressing("text/javascript; charset=utf-8", 300));
  EXPECT_TRUE(worth_compressing("image/svg+xml; charset=utf-8", 5000));
  EXPECT_FALSE(worth_compressing("image/png", 50000));
  EXPECT_FALSE(worth_compressing("application/octet-stream", 50000));
  EXPECT_FALSE(worth_compressing("text/html; charset=utf-8", 100));
}

std::string gunzip(const std::string& bytes) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip wrapper, so a bare zlib
  // stream fails here.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "(no inflate)";
  // One call must hold the whole result, so anything that unpacks to more than 1 MiB is reported
  // as broken.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  // Only a stream read to its very end counts, so a cut-off body fails the comparison instead of
  // passing as a shorter text.
  return result == Z_STREAM_END ? out : "(broken gzip)";
}

std::string unbrotli(const std::string& bytes) {
  std::string out(1 << 20, '\0');
  // Holds the room available going in and the decoded length coming out.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return "(broken brotli)";
  out.resize(size);
  return out;
}

TEST(ContentCoding, CompressedFormsDecodeToTheSameBytes) {
  std::string text;
  // The two remainders repeat together only every 2220 lines (37 times 60), so no two of the 2000
  // lines are equal, yet the text is regular enough to shrink well below a quarter.
  for (int i = 0; i < 2000; ++i)
    text += "{\"stop\":" + std::to_string(i % 37) + ",\"time\":\"05:" + std::to_string(i % 60) +
            "\"}\n";
  auto gzip = gzip_compressed(text);
  auto brotli = brotli_compressed(text);
  EXPECT_LT(gzip.size(), text.size() / 4);
  EXPECT_LT(brotli.size(), gzip.size());
  EXPECT_EQ(gunzip(gzip), text);
  EXPECT_EQ(unbrotli(brotli), text);
  EXPECT_EQ(gunzip(gzip_compressed("")), "");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SiteCodingTest : public test::ServiceTest {};

// The site as a browser meets it: each coding its own tag, the same bytes
// once decoded, and a repeat request answered with the head alone.
TEST_F(SiteCodingTest, SiteFilesGoOutCompressedAndAnswerRepeatsWithNotModified) {
  const auto port = instance_->port();
  for (const char* target : {"/data/weekdays/203.json", "/js/app.js", "/"}) {
    // Sent without Accept-Encoding, so this reply holds the plain bytes that the coded ones are
    // measured against.
    auto plain = test::http_request(port, "GET", target);
    ASSERT_EQ(plain.status, 200) << target;
    EXPECT_EQ(plain.header("etag"), "\"" + sha256_hex(plain.body) + "\"");
    // Vary is needed even on the plain reply, or a shared cache could hand it to clients that
    // asked for another form, and the reverse.
    EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
    EXPECT_FALSE(plain.has_header("content-encoding"));
    struct Coded {
      const char* accept;
      const char* token;
      std::string (*decode)(const std::string&);
    };
    // The first list lacks br and must get gzip; the second offers both and must get brotli.
    for (const Coded& coded : {Coded{"gzip, deflate", "gzip", gunzip},
                               Coded{"gzip, deflate, br, zstd", "br", unbrotli}}) {
      auto reply = test::http_request(port, "GET", target, {{"Accept-Encoding", coded.accept}});
      ASSERT_EQ(reply.status, 200) << target;
      EXPECT_EQ(reply.header("content-encoding"), coded.token) << target;
      // The hash is taken over the plain body, not the compressed one, and the suffix tells the
      // forms apart.
      EXPECT_EQ(reply.header("etag"), "\"" + sha256_hex(plain.body) + "-" + coded.token + "\"");
      EXPECT_LT(reply.body.size(), plain.body.size());
      EXPECT_EQ(coded.decode(reply.body), plain.body) << target;

      auto again = test::http_request(
          port, "GET", target,
          {{"Accept-Encoding", coded.accept}, {"If-None-Match", reply.header("etag")}});
      EXPECT_EQ(again.status, 304) << target;
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.header("etag"), reply.header("etag"));
      EXPECT_EQ(again.header("vary"), "Accept-Encoding");
      EXPECT_EQ(again.header("cache-control"), "no-cache");
      // A cache takes the 304's headers over: the policy must stay the page's own.
      EXPECT_EQ(again.header("content-security-policy"), plain.header("content-security-policy"));
    }
    // The plain copy's tag does not stand for a compressed body, nor the reverse.
    auto other = test::http_request(
        port, "GET", target, {{"Accept-Encoding", "br"}, {"If-None-Match", plain.header("etag")}});
    EXPECT_EQ(other.status, 200) << target;
  }

  auto png = test::http_request(port, "GET", "/favicon.png", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(png.status, 200);
  EXPECT_FALSE(png.has_header("content-encoding"));
  // An image goes out the same whatever the request accepts, so it must not split caches by that
  // header.
  EXPECT_FALSE(png.has_header("vary"));
}

TEST_F(SiteCodingTest, APublishedSheetGetsNewTagsAndCompressedBytes) {
  const auto port = instance_->port();
  const char* target = "/data/weekdays/203.json";
  auto before = test::http_request(port, "GET", target, {{"Accept-Encoding", "br"}});
  ASSERT_EQ(before.status, 200);
  // Published sheets are moved into place whole, as the sheet store does.
  auto published = dir_.path() / "data/site/data/weekdays/203.json";
  // Trailing spaces keep the JSON valid while changing its bytes, and so its hash.
  std::string changed = unbrotli(before.body) + std::string(400, ' ');
  test::write_file(published.string() + ".new", changed);
  // A rename within one directory swaps the file in a single step, so a request sees the old sheet
  // or the new one, never a part.
  std::filesystem::rename(published.string() + ".new", published);

  // Sends the old tag while the service keeps running: an answer of 304 here would mean that it
  // still trusts the copy it prepared before the change.
  auto after = test::http_request(
      port, "GET", target, {{"Accept-Encoding", "br"}, {"If-None-Match", before.header("etag")}});
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.header("etag"), "\"" + sha256_hex(changed) + "-br\"");
  EXPECT_EQ(unbrotli(after.body), changed);
}

// The start-up warm-up takes the files a visitor can get, published sheets
// included, skips what cannot be served, and gives up once the service stops.
TEST(SiteWarmUp, PreparesTheServedFilesAndStopsWhenAsked) {
  test::TempDir dir;
  auto published = dir.path() / "site";
  std::filesystem::create_directories(published / "data");
  test::write_file(published / "data" / "extra.json", "{\"rows\": []}");
  Site site(SiteOptions{published, std::nullopt, dir.path() / "downloads", "1.0", 1});
  auto paths = site.page_paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "data/extra.json"), paths.end());
  // This file was not written to the directory, so finding it shows that the built-in pages are
  // listed beside the published ones.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "js/app.js"), paths.end());

  std::atomic<bool> stopping{false};
  // The missing file is left out of the count and does not stop the others: two of three are
  // prepared.
  EXPECT_EQ(site.warm_up({"data/extra.json", "js/app.js", "data/missing.json"}, stopping), 2u);
  stopping = true;
  // The flag is already set on entry, so nothing is prepared, although both files could be served.
  EXPECT_EQ(site.warm_up({"data/extra.json", "js/app.js"}, stopping), 0u);
}

}  // namespace
}  // namespace nivo::service
