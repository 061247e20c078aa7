/*
 * Checks the digest and manifest helpers from the bottom up: the hash, the revision made from path
 * and digest lines, the JSON text, and the manifest that local_manifest builds from a PageStore.
 * The revision and store tests compute their expected values with sha256_hex, so the fixed vectors
 * are what anchors them. The store tests work in a TempDir and share one in-memory bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pages/page_manifest.h"
#include "pages/page_store.h"
#include "pages/sha256.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

using test::TempDir;
using test::write_file;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, KnownVectorsInLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), kEmptyDigest);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An embedded NUL is hashed, not a terminator.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

TEST(ManifestRevision, DigestOfSortedPathDigestLines) {
  EXPECT_EQ(manifest_revision({}), kEmptyDigest);
  // Given with js/app.js first, yet the expected text starts with index.html. A line feed stands
  // between the lines but not after the last one.
  PageDigests files{{"js/app.js", sha256_hex("app")}, {"index.html", sha256_hex("index")}};
  std::string lines = "index.html:" + sha256_hex("index") + "\njs/app.js:" + sha256_hex("app");
  EXPECT_EQ(manifest_revision(files), sha256_hex(lines));
}

TEST(EncodeManifest, CompactRevisionFirstFilesInByteOrder) {
  // Byte order is case-sensitive: 'Z' (0x5A) sorts before 'c' (0x63) and 'j' (0x6A), whatever
  // order the files were given in.
  PageManifest manifest{"rev", {{"js/b.js", "2"}, {"css/a.css", "1"}, {"Z.html", "3"}}};
  EXPECT_EQ(*encode_manifest(manifest),
            R"({"revision":"rev","files":{"Z.html":"3","css/a.css":"1","js/b.js":"2"}})");
  EXPECT_EQ(*encode_manifest(PageManifest{"r", {}}), R"({"revision":"r","files":{}})");
}

// A small bundle: two served files, one denied, one outside the allowlist.
const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({
      {"index.html", "<p>bundle</p>"},
      {"js/app.js", "app();"},
      {"js/api.php", "<?php"},
      {"robots.txt", "no"},
  });
  return bundle;
}

TEST(LocalManifest, BundleFilesOnlyAllowedOnesWithServedBytes) {
  TempDir dir;
  PageStore pages(dir / "web", std::nullopt, fixture_bundle());
  // The installed copy wins for a listed path; a path only installed is not listed.
  write_file(dir / "web/js/app.js", "installed();");
  write_file(dir / "web/js/extra.js", "extra");

  PageManifest manifest = local_manifest(pages);
  PageDigests expected{{"index.html", sha256_hex("<p>bundle</p>")},
                       {"js/app.js", sha256_hex("installed();")}};
  EXPECT_EQ(manifest.files, expected);
  EXPECT_EQ(manifest.revision, manifest_revision(expected));
}

TEST(LocalManifest, OverrideDirectoryReplacesTheBundleListing) {
  TempDir dir;
  write_file(dir / "root/index.html", "override");
  write_file(dir / "root/js/.git/config", "hidden");
  write_file(dir / "root/js/time.js", "time");
  write_file(dir / "root/deploy/run.sh", "no");
  write_file(dir / "root/package.json", "{}");
  PageStore pages(dir / "web", dir / "root", fixture_bundle());

  // The listing comes from root alone: the bundle's js/app.js is gone, and js/.git/config,
  // deploy/run.sh and package.json are left out although they lie in root.
  PageDigests expected{{"index.html", sha256_hex("override")}, {"js/time.js", sha256_hex("time")}};
  EXPECT_EQ(local_manifest(pages).files, expected);
}

}  // namespace
}  // namespace nivo
