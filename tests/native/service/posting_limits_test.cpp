// How fast one account may post to the chat, with the clock in the test's hands.
#include <gtest/gtest.h>

#include "service/posting_limits.h"

namespace nivo::test {
namespace {

using namespace std::chrono_literals;
using service::PostingLimits;
using Kind = PostingLimits::Kind;

TEST(PostingLimits, ABurstThenTwoMessagesASecond) {
  PostingLimits limits;
  const auto start = PostingLimits::Clock::time_point{} + 1h;
  for (int i = 0; i < 60; ++i)
    ASSERT_FALSE(limits.admit(7, Kind::Message, start)) << i;
  auto refused = limits.admit(7, Kind::Message, start);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body["error"], "Слишком много сообщений подряд. Повторите через 1 с.");

  // Other accounts, and this one's uploads, are counted apart.
  EXPECT_FALSE(limits.admit(8, Kind::Message, start));
  EXPECT_FALSE(limits.admit(7, Kind::Upload, start));

  EXPECT_FALSE(limits.admit(7, Kind::Message, start + 500ms));
  EXPECT_TRUE(limits.admit(7, Kind::Message, start + 500ms));
  EXPECT_TRUE(limits.admit(7, Kind::Message, start + 900ms)) << "a refusal takes nothing back";
  EXPECT_FALSE(limits.admit(7, Kind::Message, start + 1100ms));

  // A quiet minute gives the whole burst back, and no more.
  for (int i = 0; i < 60; ++i)
    ASSERT_FALSE(limits.admit(7, Kind::Message, start + 2min)) << i;
  EXPECT_TRUE(limits.admit(7, Kind::Message, start + 2min));
}

TEST(PostingLimits, UploadsAreFewerThanMessages) {
  PostingLimits limits;
  const auto start = PostingLimits::Clock::time_point{} + 1h;
  for (int i = 0; i < 20; ++i)
    ASSERT_FALSE(limits.admit(7, Kind::Upload, start)) << i;
  auto refused = limits.admit(7, Kind::Upload, start);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body["error"], "Слишком много файлов подряд. Повторите через 3 с.");
  EXPECT_TRUE(limits.admit(7, Kind::Upload, start + 2900ms));
  EXPECT_FALSE(limits.admit(7, Kind::Upload, start + 3100ms));
}

}  // namespace
}  // namespace nivo::test
