/*
 * Writes files through the atomic writer in temporary directories, checking the content left
 * behind and the error text returned on failure.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace nivo {
namespace {

TEST(AtomicFile, ReplacesTheWholeContentAndLeavesNoStagedCopy) {
  test::TempDir dir;
  auto file = dir / "answers";
  test::write_file(file, "an older and longer content\n");
  ASSERT_TRUE(write_file_atomically(file, "camera allowed\n"));
  EXPECT_EQ(test::read_file(file), "camera allowed\n");
  // The directory started with one file, so a second entry would be a staged copy that the write
  // left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, AMissingDirectoryIsAnErrorWithTheSystemText) {
  test::TempDir dir;
  auto written = write_file_atomically(dir / "missing" / "answers", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace nivo
