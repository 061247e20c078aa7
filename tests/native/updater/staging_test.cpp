/*
 * Checks the steps between a downloaded file and the web directory: emptying the staging
 * directory, writing a file into it, and installing that file at the same relative path. The
 * install tests stage through write_staged_file first, as install_staged_file takes its bytes from
 * there. Failures are read from the returned result, and the tests then look at the disk to see
 * what was left in place.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "updater/staging.h"

namespace nivo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(Staging, PrepareEmptiesWhatAnEarlierRunLeft) {
  TempDir dir;
  write_file(dir / "web/.staging/js/old.js", "old");
  ASSERT_TRUE(prepare_staging(dir / "web/.staging").ok());
  EXPECT_TRUE(fs::is_directory(dir / "web/.staging"));
  EXPECT_TRUE(fs::is_empty(dir / "web/.staging"));
}

TEST(Staging, PrepareFailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  // A regular file named web makes it impossible to create a directory below it.
  write_file(dir / "web", "a file where the directory should be");
  EXPECT_FALSE(prepare_staging(dir / "web/.staging").ok());
}

TEST(Staging, InstallReplacesTheTargetAndKeepsTheStagedCopy) {
  TempDir dir;
  write_file(dir / "web/js/app.js", "old");
  ASSERT_TRUE(write_staged_file(dir / "web/.staging", "js/app.js", "new").ok());
  // web/data/weekdays does not exist yet, so installing this one also has to create the parent
  // directories.
  ASSERT_TRUE(write_staged_file(dir / "web/.staging", "data/weekdays/1.json", "{}").ok());

  ASSERT_TRUE(install_staged_file(dir / "web/.staging", dir / "web", "js/app.js").ok());
  ASSERT_TRUE(install_staged_file(dir / "web/.staging", dir / "web", "data/weekdays/1.json").ok());
  EXPECT_EQ(read_file(dir / "web/js/app.js"), "new");
  EXPECT_EQ(read_file(dir / "web/data/weekdays/1.json"), "{}");
  EXPECT_EQ(read_file(dir / "web/.staging/js/app.js"), "new");
}

TEST(Staging, InstallFailsOnATargetThatIsADirectory) {
  TempDir dir;
  // The inner directory shows that a failed install leaves the existing tree as it was.
  fs::create_directories(dir / "web/js/app.js/inner");
  ASSERT_TRUE(write_staged_file(dir / "web/.staging", "js/app.js", "new").ok());
  EXPECT_FALSE(install_staged_file(dir / "web/.staging", dir / "web", "js/app.js").ok());
  EXPECT_TRUE(fs::is_directory(dir / "web/js/app.js/inner"));
}

TEST(Staging, InstallNeverWritesThroughALinkOutOfWebDir) {
  TempDir dir;
  write_file(dir / "outside/app.js", "precious");
  fs::create_directories(dir / "web");
  // Two kinds of link are covered: js is a linked directory on the way to the target, while
  // index.html is itself a link. Staging succeeds for both, since .staging holds no links; the
  // install is what must refuse.
  fs::create_directory_symlink(dir / "outside", dir / "web/js");
  fs::create_symlink(dir / "outside/app.js", dir / "web/index.html");
  ASSERT_TRUE(write_staged_file(dir / "web/.staging", "js/app.js", "evil").ok());
  ASSERT_TRUE(write_staged_file(dir / "web/.staging", "index.html", "evil").ok());

  EXPECT_FALSE(install_staged_file(dir / "web/.staging", dir / "web", "js/app.js").ok());
  EXPECT_FALSE(install_staged_file(dir / "web/.staging", dir / "web", "index.html").ok());
  EXPECT_EQ(read_file(dir / "outside/app.js"), "precious");
}

}  // namespace
}  // namespace nivo
