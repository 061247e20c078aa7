#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "pages/file_version_cache.h"
#include "pages/page_store.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each step changes the file (or not), then asks the cache for the page as
// the page store would find it: the file on disk, else the compiled-in copy.
TEST(FileVersionCache, WorksAValueOutOncePerVersionOfTheFile) {
  enum class Change { none, write, touch, remove };
  struct Step {
    const char* what;
    Change change;
    const char* bytes;  // what a write puts on disk
    int minute;         // the file's modification time after a write or touch
    const char* value;  // what the cache answers
    bool worked_out;    // whether it had to read the file for it
  };
  const Step steps[] = {
      {"first asked", Change::write, "alpha", 1, "alpha", true},
      {"unchanged", Change::none, "", 0, "alpha", false},
      {"rewritten, same size", Change::write, "omega", 2, "omega", true},
      {"only touched", Change::touch, "", 3, "omega", true},
      {"unchanged again", Change::none, "", 0, "omega", false},
      {"removed: the compiled-in copy", Change::remove, "", 0, "bundled", true},
      {"compiled-in copy again", Change::none, "", 0, "bundled", false},
      {"back on disk as before", Change::write, "alpha", 1, "alpha", true},
  };

  test::TempDir dir;
  const fs::path file = dir / "page.js";
  const std::string bundled = "bundled";
  const auto base = fs::file_time_type::clock::now() - 1h;
  FileVersionCache<std::string> cache;

  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change == Change::write) test::write_file(file, step.bytes);
    if (step.change == Change::write || step.change == Change::touch)
      fs::last_write_time(file, base + std::chrono::minutes(step.minute));
    if (step.change == Change::remove) fs::remove(file);

    PageSource source;
    source.file = open_file_beneath(dir.path(), "page.js");
    if (!source.file.descriptor.valid()) source.bundle_bytes = bundled;
    int reads = 0;
    auto value = cache.get("page.js", version_of(source), [&] {
      ++reads;
      return read_source(source);
    });
    EXPECT_EQ(value, std::optional<std::string>(step.value));
    EXPECT_EQ(reads, step.worked_out ? 1 : 0);
  }
}

TEST(FileVersionCache, KeepsNothingForAFileThatCouldNotBeRead) {
  FileVersionCache<std::string> cache;
  FileVersion version;
  version.stamp.inode = 7;
  auto kept = [](const char* text) { return [=] { return std::optional<std::string>(text); }; };
  auto unreadable = [] { return std::optional<std::string>(); };

  EXPECT_EQ(cache.get("a.js", version, kept("first")), "first");
  EXPECT_EQ(cache.get("a.js", version, unreadable), "first")
      << "a version it already knows is answered without reading";
  ++version.stamp.modified_ns;
  EXPECT_EQ(cache.get("a.js", version, unreadable), std::nullopt);
  --version.stamp.modified_ns;
  EXPECT_EQ(cache.get("a.js", version, kept("again")), "again")
      << "the old value went with the failed read";
}

}  // namespace
}  // namespace nivo
