/*
 * Checks how entity tags are built and how a conditional header's tag list is matched against the
 * current one. Each table row pairs a header text with the expected verdict; unquoted or
 * unfinished tags count as no match.
 */
#include <gtest/gtest.h>

#include "pages/conditional_request.h"

namespace nivo {
namespace {

TEST(EntityTag, QuotesTheDigestAndSuffix) {
  EXPECT_EQ(entity_tag("ab12"), "\"ab12\"");
  EXPECT_EQ(entity_tag("ab12", "-br"), "\"ab12-br\"");
}

TEST(NoneMatch, ComparesTagsWeaklyAcrossTheList) {
  struct Case {
    const char* header;
    bool hits;
  };
  const std::string tag = "\"ab12\"";
  // A malformed entry ends the scan: after "zz"garbage the valid "ab12" is not found.
  const Case cases[] = {
      {"\"ab12\"", true},
      {"W/\"ab12\"", true},
      {"\"zz\", \"ab12\"", true},
      {"\"zz\",\t W/\"ab12\" ,", true},
      {"\"zz\",\"ab12\"", true},
      {"*", true},
      {" * ", true},
      {"", false},
      {"\"ab12-br\"", false},
      {"\"AB12\"", false},
      {"ab12", false},
      {"\"ab1", false},
      {"\"zz\"garbage, \"ab12\"", false},
      {"\"ab\"", false},
      {"W/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(none_match_hits(c.header, tag), c.hits) << c.header;
  }
  EXPECT_TRUE(none_match_hits("\"ab12\"", "W/\"ab12\""));
}

}  // namespace
}  // namespace nivo
