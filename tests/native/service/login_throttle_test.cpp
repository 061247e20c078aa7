// The sign-in throttle over its own database, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/database.h"
#include "service/login_throttle.h"
#include "service/schema.h"
#include "support/temp_dir.h"
#include "test_database.h"

namespace nivo::test {
namespace {

using service::LoginRefusal;
using service::LoginThrottle;

// Every call to the throttle takes the time as an argument, so the tests pass waits of minutes or
// a whole day by adding to now_, without sleeping.
class LoginThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // Also used in the middle of a test to imitate a restart: the stored rows and now_ stay, the
  // objects are new. The throttle goes first because it was built on the database object, and that
  // is closed before the same location is opened again. migrate() therefore has to accept a
  // database that is already migrated.
  void open() {
    throttle_.reset();
    db_.reset();
    ASSERT_EQ(database_.error(), "");
    auto opened = service::Database::open(database_.location_or(dir_.path() / "service.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened.value());
    ASSERT_TRUE(service::migrate(*db_).ok());
    throttle_ = std::make_unique<LoginThrottle>(*db_);
  }

  // One wrong password, admitted or not; the wait it was refused with, if any.
  std::optional<std::int64_t> fail(const std::string& name, const std::string& address) {
    // A refused attempt records no failure; the password would not have been checked.
    if (auto refused = throttle_->admit(name, address, now_)) return refused->wait_seconds;
    throttle_->record_failure(name, address, now_);
    return std::nullopt;
  }

  // Wrong passwords as soon as each is let through; the wait before each.
  std::vector<std::int64_t> waits_before_failures(const std::string& name,
                                                  const std::string& address, int count) {
    std::vector<std::int64_t> waits;
    for (int i = 0; i < count; ++i) {
      std::int64_t waited = 0;
      if (auto refused = throttle_->admit(name, address, now_)) {
        waited = refused->wait_seconds;
        // The clock moves by exactly the wait that was given, so the admit() that follows also
        // checks that the wait is over at that very second and not one later. It is also the
        // admission that the failure below belongs to.
        now_ += waited;
        EXPECT_FALSE(throttle_->admit(name, address, now_).has_value()) << "attempt " << i + 1;
      }
      throttle_->record_failure(name, address, now_);
      waits.push_back(waited);
    }
    return waits;
  }

  TempDir dir_;
  TestDatabase database_;
  // Declared before throttle_, so it is destroyed after it.
  std::unique_ptr<service::Database> db_;
  std::unique_ptr<LoginThrottle> throttle_;
  // In seconds: the waits are added to it as they are.
  std::int64_t now_ = 1'800'000'000;
};

TEST_F(LoginThrottleTest, PairWaitsDoubleUpToTheCap) {
  // Three failures are free, then the wait before attempt n is 2^(n-4) seconds: 1 for the 4th, 512
  // for the 13th. The 14th would wait 1024 and is held at 900.
  std::vector<std::int64_t> expected = {0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900};
  EXPECT_EQ(waits_before_failures("Admin", "10.0.0.1", 15), expected);
  // The name is one account whatever its case.
  EXPECT_TRUE(throttle_->admit("ADMIN", "10.0.0.1", now_).has_value());
}

TEST_F(LoginThrottleTest, FailuresElsewhereNeverHoldUpTheName) {
  // Leaves the pair facing a wait of 512 s, but only from this address.
  waits_before_failures("admin", "10.0.0.1", 12);
  EXPECT_TRUE(throttle_->admit("admin", "10.0.0.1", now_).has_value());
  EXPECT_FALSE(throttle_->admit("admin", "10.0.0.2", now_).has_value());
}

TEST_F(LoginThrottleTest, AnAdmittedAttemptCountsUntilItSucceeds) {
  // Guesses sent at once: only the free ones get through to the password check.
  int admitted = 0;
  // No outcome is recorded in between, so the count has to rise at admission. Three of the ten
  // pass and seven are refused.
  for (int i = 0; i < 10; ++i)
    admitted += throttle_->admit("admin", "10.0.0.1", now_) ? 0 : 1;
  EXPECT_EQ(admitted, 3);
  // One success clears the pending attempts of the pair.
  throttle_->record_success("admin", "10.0.0.1", now_);
  EXPECT_FALSE(throttle_->admit("admin", "10.0.0.1", now_).has_value());
}

TEST_F(LoginThrottleTest, AFailingAddressWaitsExceptForNamesThatSignedInFromIt) {
  ASSERT_FALSE(throttle_->admit("ivanov", "10.0.0.1", now_).has_value());
  throttle_->record_success("ivanov", "10.0.0.1", now_);
  // Each name fails just once, well within its own three free attempts, so only the count of the
  // address can cause the refusal after 20 failures.
  for (int i = 0; i < 20; ++i)
    ASSERT_FALSE(fail("user" + std::to_string(i), "10.0.0.1").has_value());
  auto refused = throttle_->admit("fresh", "10.0.0.1", now_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->reason, LoginRefusal::Reason::Failures);
  EXPECT_EQ(refused->wait_seconds, 1);
  EXPECT_FALSE(throttle_->admit("ivanov", "10.0.0.1", now_).has_value());
  EXPECT_FALSE(throttle_->admit("fresh", "10.0.0.2", now_).has_value());
}

TEST_F(LoginThrottleTest, SuccessesPerPairAreLimited) {
  // Successes fall at seconds 0 to 9. At second 10 the oldest is still inside the 600 s window and
  // leaves it 590 s later, which is the wait expected below.
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(throttle_->admit("admin", "10.0.0.1", now_ + i).has_value());
    throttle_->record_success("admin", "10.0.0.1", now_ + i);
  }
  auto refused = throttle_->admit("admin", "10.0.0.1", now_ + 10);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->reason, LoginRefusal::Reason::Successes);
  EXPECT_EQ(refused->wait_seconds, 590);
  EXPECT_FALSE(throttle_->admit("admin", "10.0.0.2", now_ + 10).has_value());
  EXPECT_FALSE(throttle_->admit("admin", "10.0.0.1", now_ + 600).has_value());
}

TEST_F(LoginThrottleTest, CountsSurviveReopeningAndAreForgottenAfterADay) {
  // Six failures waited 0, 0, 0, 1, 2 and 4 seconds, so the next wait is 8.
  waits_before_failures("admin", "10.0.0.1", 6);
  open();
  // Being refused here adds nothing to the count: after the 8 s the seventh failure leads to 16,
  // not 32.
  auto refused = throttle_->admit("admin", "10.0.0.1", now_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->wait_seconds, 8);
  // The next failure doubles on from where the counts were.
  now_ += 8;
  EXPECT_EQ(fail("admin", "10.0.0.1"), std::nullopt);
  EXPECT_EQ(throttle_->admit("admin", "10.0.0.1", now_)->wait_seconds, 16);

  now_ += 24 * 3600 + 1;
  // Any write prunes what is older than a day.
  throttle_->record_success("other", "10.0.0.9", now_);
  // Reads the table itself, since an admitted attempt alone would not tell a deleted row from one
  // that is merely out of date.
  service::Statement left(*db_, "SELECT COUNT(*) FROM login_pairs WHERE name = 'admin'");
  ASSERT_TRUE(left.step());
  EXPECT_EQ(left.integer(0), 0);
  EXPECT_EQ(waits_before_failures("admin", "10.0.0.1", 4), (std::vector<std::int64_t>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace nivo::test
