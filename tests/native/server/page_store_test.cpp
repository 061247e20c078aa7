/*
 * Checks how a page path becomes bytes when up to three sources can hold it: the installed copy
 * under web_dir, an optional override directory, and a PageBundle, tried in that order. Tests
 * build a PageStore over fresh temporary directories and one shared fixture bundle, change the
 * disk before or after construction, and look through read_page, open_page or list_page_paths.
 * Files that appear or vanish after construction are expected to count at the next read. The last
 * test leaves the fixture and looks into the compiled-in bundle instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pages/page_bundle.h"
#include "pages/page_store.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Built on the first call and kept until the program ends, so repeated calls give the same object.
// The pointer comparison in the open_page test depends on that.
const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({
      {"index.html", "bundle index"},
      {"js/app.js", "bundle app"},
      {"js/time.js", "bundle time"},
      {"data/index.json", "{}"},
      {"data/weekdays/203.json", "[]"},
      {"admin/index.html", "bundle admin"},
      {"api.php", "php"},
  });
  return bundle;
}

class PageStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in this order, and web_dir is derived from data, so data has to stay
  // above it. The fixture only computes web_dir; the directory appears when a store or write_file
  // makes it.
  TempDir data;
  TempDir override_root;
  fs::path web_dir = data / "web";
};

TEST_F(PageStoreTest, SourcesAreTriedFileByFile) {
  write_file(override_root / "index.html", "override index");
  write_file(override_root / "js/app.js", "override app");
  PageStore store(web_dir, override_root.path(), fixture_bundle());
  // js/app.js now exists in all three sources, index.html in the override and the bundle, and
  // js/time.js in the bundle alone, so the reads below each show a different source winning.
  write_file(web_dir / "js/app.js", "installed app");

  EXPECT_EQ(store.read_page("js/app.js"), "installed app");
  EXPECT_EQ(store.read_page("index.html"), "override index");
  EXPECT_EQ(store.read_page("js/time.js"), "bundle time");
  // A leading slash is accepted, and the directory name is answered with its admin/index.html.
  EXPECT_EQ(store.read_page("/admin"), "bundle admin");

  // Taking the installed file away uncovers the override's file in the same store: the earlier
  // choice of source must not be remembered.
  fs::remove(web_dir / "js/app.js");
  EXPECT_EQ(store.read_page("js/app.js"), "override app");
}

TEST_F(PageStoreTest, BundleDirectoriesAndUnlistedPathsAreNotPages) {
  PageStore store(web_dir, std::nullopt, fixture_bundle());
  EXPECT_FALSE(store.read_page("js"));
  EXPECT_FALSE(store.read_page("data/weekdays"));
  EXPECT_FALSE(store.read_page("api.php"));  // present in the bundle, denied
  EXPECT_FALSE(store.read_page("/"));        // the index marker is the caller's to translate
  EXPECT_FALSE(store.read_page("js/missing.js"));
  // The full path of a file works although the name of its directory was refused above.
  EXPECT_EQ(store.read_page("data/weekdays/203.json"), "[]");
}

TEST_F(PageStoreTest, LinksLeavingARootAreNotFollowed) {
  TempDir outside;
  write_file(outside / "secret.js", "outside");
  PageStore store(web_dir, std::nullopt, fixture_bundle());
  fs::create_directories(web_dir / "js");
  // The bundle also has js/app.js, so refusing this link shows as the bundle's text. Nothing in
  // the bundle stands behind css/secret.js, so there the refusal shows as an empty result.
  fs::create_symlink(outside / "secret.js", web_dir / "js/app.js");
  fs::create_directory_symlink(outside.path(), web_dir / "css");

  EXPECT_EQ(store.read_page("js/app.js"), "bundle app");  // fell through
  EXPECT_FALSE(store.read_page("css/secret.js"));

  // A link that stays inside the root is fine.
  write_file(web_dir / "js/real.js", "inside");
  fs::create_symlink("real.js", web_dir / "js/alias.js");
  // The target is resolved from js/, where the link lies: up to web, then down to js/real.js. It
  // contains a dot-dot but never goes above the root.
  fs::create_symlink("../js/real.js", web_dir / "js/up-and-back.js");
  EXPECT_EQ(store.read_page("js/alias.js"), "inside");
  EXPECT_EQ(store.read_page("js/up-and-back.js"), "inside");

  // So is a root that is itself reached through a link.
  fs::create_directory_symlink(web_dir, data / "web-link");
  PageStore through_link(data / "web-link", std::nullopt, fixture_bundle());
  EXPECT_EQ(through_link.read_page("js/real.js"), "inside");
  // js/app.js is still the link to the outside file. Reaching the root through a link of its own
  // must not loosen the check for links below it.
  EXPECT_EQ(through_link.read_page("js/app.js"), "bundle app");
}

TEST_F(PageStoreTest, BothWaysOfOpeningBeneathARootAgree) {
  // The kernel's way and the fallback for kernels without openat2.  Paths
  // come here without dot segments, so only links can lead out.
  TempDir outside;
  write_file(outside / "secret.js", "outside");
  write_file(web_dir / "js/real.js", "inside");
  fs::create_symlink(outside / "secret.js", web_dir / "js/out.js");
  fs::create_directory_symlink(outside.path(), web_dir / "css");
  fs::create_symlink("real.js", web_dir / "js/alias.js");
  fs::create_symlink("../js/real.js", web_dir / "js/up-and-back.js");
  // A directory with a file's name: it exists beneath the root, yet neither way may hand out a
  // descriptor for it.
  fs::create_directories(web_dir / "js/folder.js");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"js/real.js", true},     {"js/alias.js", true},    {"js/up-and-back.js", true},
      {"js/out.js", false},     {"css/secret.js", false}, {"js/folder.js", false},
      {"js/missing.js", false},
  };
  using Opener = OpenedFile (*)(const fs::path&, std::string_view);
  // The cast fixes the element type, so both functions run through the same table. A new case
  // belongs in the table, where it binds both ways at once.
  for (Opener open : {static_cast<Opener>(&open_file_beneath), &open_file_by_canonical_paths}) {
    for (const auto& [path, opens] : cases) {
      auto file = open(web_dir, path);
      EXPECT_EQ(file.descriptor.valid(), opens) << path;
      if (opens) {
        EXPECT_EQ(read_whole_file(file.descriptor), "inside") << path;
      }
    }
  }
}

TEST_F(PageStoreTest, ADirectoryInTheInstalledCopyDoesNotHideTheBundleFile) {
  PageStore store(web_dir, std::nullopt, fixture_bundle());
  // A directory takes the place of the installed file. Its presence must count as a miss, so that
  // the search goes on to the next source.
  fs::create_directories(web_dir / "js/app.js");
  EXPECT_EQ(store.read_page("js/app.js"), "bundle app");
}

TEST_F(PageStoreTest, AnOverrideDirectoryMadeAfterTheStartCounts) {
  // The override path does not exist yet when the store is built, which must be neither an error
  // nor a reason to drop that source for good.
  PageStore store(web_dir, data / "later", fixture_bundle());
  write_file(data / "later/js/app.js", "override made later");
  EXPECT_EQ(store.read_page("js/app.js"), "override made later");
}

TEST_F(PageStoreTest, ReopenedDirectoriesFindAnInstalledCopyMadeAnew) {
  PageStore store(web_dir, std::nullopt, fixture_bundle());
  // An open directory handle stays with the removed directory and does not move to a new one of
  // the same name. That is why the reopening comes between making the new copy and reading from
  // it.
  fs::remove_all(web_dir);
  write_file(web_dir / "js/app.js", "installed anew");
  store.reopen_directories();
  EXPECT_EQ(store.read_page("js/app.js"), "installed anew");
}

TEST_F(PageStoreTest, FilesOnDiskOpenWithTheirSizeAndBundleFilesPointIntoTheBundle) {
  PageStore store(web_dir, std::nullopt, fixture_bundle());
  write_file(web_dir / "js/app.js", "installed app");
  auto installed = store.open_page("js/app.js");
  // A valid descriptor marks a page from disk and an invalid one a page from the bundle. These are
  // ASSERTs because the lines after them dereference the result.
  ASSERT_TRUE(installed && installed->file.descriptor.valid());
  EXPECT_EQ(installed->size(), std::string("installed app").size());

  auto bundled = store.open_page("js/time.js");
  ASSERT_TRUE(bundled && !bundled->file.descriptor.valid());
  // Compares addresses and not contents: the page refers to the bundle's own bytes, so the bundle
  // has to outlive it.
  EXPECT_EQ(bundled->bundle_bytes.data(), find_bundle_file(fixture_bundle(), "js/time.js")->data());
}

TEST_F(PageStoreTest, ConstructorCreatesTheInstalledCopy) {
  // Neither web nor deeper exists at this point, so the missing parent has to be created as well.
  PageStore store(web_dir / "deeper", std::nullopt, fixture_bundle());
  EXPECT_TRUE(fs::is_directory(web_dir / "deeper"));
}

TEST_F(PageStoreTest, ListsTheBundleDirectoryFilesFirst) {
  PageStore store(web_dir, std::nullopt, fixture_bundle());
  std::vector<std::string> expected = {
      "api.php",   "index.html", "admin/index.html", "data/index.json", "data/weekdays/203.json",
      "js/app.js", "js/time.js"};
  EXPECT_EQ(store.list_page_paths(), expected);
}

TEST_F(PageStoreTest, ListsTheOverrideWithoutLinksOrDotNames) {
  write_file(override_root / "index.html", "x");
  write_file(override_root / "sw.js", "x");
  write_file(override_root / "robots.txt", "x");
  write_file(override_root / "js/app.js", "x");
  write_file(override_root / "js/.cache/x.js", "x");
  write_file(override_root / "data/weekdays/201.json", "x");
  write_file(override_root / "deploy/x.js", "x");
  fs::create_symlink(override_root / "js/app.js", override_root / "js/link.js");
  PageStore store(web_dir, override_root.path(), fixture_bundle());
  // With an override given, the list comes from it alone: neither this installed file nor the
  // bundle's js/time.js may appear. Also left out are robots.txt, deploy/x.js, the .cache
  // directory and the link.
  write_file(web_dir / "js/installed.js", "not listed");

  auto listed = store.list_page_paths();
  // Sorting frees the check from the order in which a directory walk yields its names.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = {"data/weekdays/201.json", "index.html", "js/app.js",
                                       "sw.js"};
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace nivo

namespace nivo {
namespace {

// The pages' deployment settings are the build's, not the defaults of web/.
TEST(CompiledBundle, PageSettingsCarryTheBuildsPublicOrigin) {
  const std::string_view* settings = find_bundle_file(compiled_page_bundle(), "js/settings.js");
  ASSERT_NE(settings, nullptr);
  // The closing quote and semicolon are part of the text searched for, so an origin that merely
  // begins with the expected one does not match.
  std::string expected = std::string("export const PUBLIC_ORIGIN = '") + NIVO_PUBLIC_ORIGIN + "';";
  EXPECT_NE(settings->find(expected), std::string_view::npos) << *settings;
}

}  // namespace
}  // namespace nivo
