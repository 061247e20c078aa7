/*
 * Pins down how a remote page manifest, given as JSON text, is compared with a fixed local one,
 * and checks reason phrases and the rounding of percentages. The comparison answers two separate
 * questions: which files to fetch, decided by their digests, and whether there is an update,
 * decided by the revision. Odd entries in the file list are tolerated, while a body without a
 * usable revision is refused as a whole.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/compact_json.h"
#include "updater/apply_update.h"
#include "updater/check_result.h"
#include "updater/reason_phrase.h"

namespace nivo {
namespace {

// The revision is computed from the same entries, so the two agree. Digests are compared as text,
// so short ones do here.
const PageManifest kLocal{manifest_revision({{"a.js", "1"}, {"b.js", "ff"}}),
                          {{"a.js", "1"}, {"b.js", "ff"}}};

// Both arguments are raw JSON and bring their own quotes, which lets a test pass a number or null
// as the revision.
std::string remote_body(const std::string& revision, const std::string& files) {
  return R"({"revision":)" + revision + R"(,"files":)" + files + "}";
}

TEST(CompareWithRemote, IdenticalSetsNeedNoUpdate) {
  // The remote lists its files in another order, which must not count as a difference; the output
  // is sorted by path.
  auto result = compare_with_remote(
      kLocal, remote_body('"' + kLocal.revision + '"', R"({"b.js":"ff","a.js":"1"})"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(compact_json(to_json(*result)),
            R"({"files":[],"hashes":{"a.js":"1","b.js":"ff"},"local":")" + kLocal.revision +
                R"(","remote":")" + kLocal.revision + R"(","update":false})");
}

struct DifferenceCase {
  const char* name;
  std::string body;
  std::vector<std::string> files;
  bool update;
};

// The flag must not be derived from the list. Revision "r2" with only the unchanged a.js gives no
// files but an update; the local revision with a.js at "9" lists a.js but gives none.
TEST(CompareWithRemote, DifferencesInEachDirection) {
  const std::vector<DifferenceCase> cases = {
      {"remote has a new file",
       remote_body(R"("r2")", R"({"a.js":"1","b.js":"ff","c/d.js":"3"})"),
       {"c/d.js"},
       true},
      {"remote digest differs",
       remote_body(R"("r2")", R"({"a.js":"1","b.js":"X"})"),
       {"b.js"},
       true},
      {"upper-case digest never matches",
       remote_body(R"("r2")", R"({"a.js":"1","b.js":"FF"})"),
       {"b.js"},
       true},
      {"local-only file: revision differs, nothing to fetch",
       remote_body(R"("r2")", R"({"a.js":"1"})"),
       {},
       true},
      {"same revision, differing files still listed",
       remote_body('"' + kLocal.revision + '"', R"({"a.js":"9"})"),
       {"a.js"},
       false},
      {"files as an array counts as empty", remote_body(R"("r2")", R"(["a.js"])"), {}, true},
      {"files missing counts as empty", R"({"revision":"r2"})", {}, true},
      {"non-string digests are skipped",
       remote_body(R"("r2")", R"({"a.js":1,"z.js":"5"})"),
       {"z.js"},
       true},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same lines below.
    SCOPED_TRACE(c.name);
    auto result = compare_with_remote(kLocal, c.body);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->files, c.files);
    EXPECT_EQ(result->update, c.update);
    EXPECT_EQ(result->remote, nlohmann::json::parse(c.body)["revision"]);
    EXPECT_EQ(result->local, kLocal.revision);
  }
}

TEST(CompareWithRemote, HashesKeepOnlyStringMembers) {
  auto result = compare_with_remote(kLocal, remote_body(R"("r")", R"({"a.js":null,"b.js":"ff"})"));
  ASSERT_TRUE(result.ok());
  // The null entry is left out; it is not filled in from the local manifest, which does have a
  // digest for a.js.
  EXPECT_EQ(compact_json(to_json(*result)["hashes"]), R"({"b.js":"ff"})");
}

TEST(CompareWithRemote, UnusableRemoteManifestsAreRefused) {
  // The revision is in turn empty, a number, null and missing; then come bodies that are no object
  // or no JSON. Text after a complete object spoils the body too. Each cause gives the same
  // message.
  for (const std::string& body :
       {remote_body(R"("")", "{}"), remote_body("7", "{}"), remote_body("null", "{}"),
        std::string(R"({"files":{}})"), std::string("[]"), std::string("\"text\""),
        std::string("not json"), std::string(R"({"revision":"r"} trailing)"), std::string("")}) {
    SCOPED_TRACE(body);
    auto result = compare_with_remote(kLocal, body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Не удалось скачать обновление");
  }
}

TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(standard_reason_phrase(304), "Not Modified");
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(standard_reason_phrase(418), "I'm a teapot");
  // A code in a known class but without a phrase of its own gets the same text as one outside the
  // classes.
  EXPECT_EQ(standard_reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(standard_reason_phrase(999), "<unknown status code>");
}

// 12.5 and 0.5 are the telling cases: rounding halves to even would give 12 and 0 instead of 13
// and 1.
TEST(ProgressPercent, NearestIntegerWithHalvesUp) {
  EXPECT_EQ(progress_percent(1, 3), 33u);
  EXPECT_EQ(progress_percent(2, 3), 67u);
  EXPECT_EQ(progress_percent(3, 3), 100u);
  EXPECT_EQ(progress_percent(1, 8), 13u);   // 12.5
  EXPECT_EQ(progress_percent(1, 200), 1u);  // 0.5
  EXPECT_EQ(progress_percent(1, 400), 0u);  // 0.25
}

}  // namespace
}  // namespace nivo
