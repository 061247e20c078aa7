// The SQL layer under the stores: error kinds come from the driver's codes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "service/database.h"
#include "service/schema.h"
#include "service/sqlite_database.h"
#include "support/temp_dir.h"
#include "test_database.h"

namespace nivo::test {
namespace {

using service::Database;
using service::SqlErrorKind;
using service::Statement;
using service::Transaction;

// Opens a freshly migrated database for each test. The two helpers take the lock themselves, and
// the tests call them while holding no guard of their own.
class SqlErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(database_.error(), "");
    auto opened = Database::open(database_.location_or(dir_.path() / "service.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened.value());
    ASSERT_TRUE(service::migrate(*db_).ok());
  }

  // Only the name varies, so a second call with the same name can clash on nothing else. The
  // result of run() is dropped because the error kind, read while the statement still exists, says
  // more.
  SqlErrorKind insert_user(const std::string& name) {
    auto guard = db_->lock();
    Statement insert(*db_,
                     "INSERT INTO users (name, password_hash, created_at) VALUES (?1, 'x', 'now')");
    (void)insert.bind(1, name).run();
    return insert.error_kind();
  }

  // Returns -1 when the query itself fails, so that a broken count is not mistaken for zero rows.
  std::int64_t users_named(const std::string& name) {
    auto guard = db_->lock();
    Statement count(*db_, "SELECT COUNT(*) FROM users WHERE name = ?1");
    count.bind(1, name);
    return count.step() ? count.integer(0) : -1;
  }

  // Members are destroyed in reverse order: the connection closes first, then the test database is
  // dropped, then the folder is removed.
  TempDir dir_;
  TestDatabase database_;
  std::unique_ptr<Database> db_;
};

TEST_F(SqlErrorsTest, ATakenUniqueOrPrimaryKeyIsAUniqueViolation) {
  EXPECT_EQ(insert_user("ivanov"), SqlErrorKind::None);
  EXPECT_EQ(insert_user("ivanov"), SqlErrorKind::UniqueViolation);
  // The refused insert must leave the first row as it was.
  EXPECT_EQ(users_named("ivanov"), 1);

  auto guard = db_->lock();
  // The id is given outright, so running the same text twice clashes on the primary key, where the
  // users case above clashes on the name.
  const char* sql = "INSERT INTO sheet_catalog (id, head) VALUES (1, '{}')";
  EXPECT_TRUE(Statement(*db_, sql).run().ok());
  Statement again(*db_, sql);
  EXPECT_FALSE(again.run().ok());
  EXPECT_EQ(again.error_kind(), SqlErrorKind::UniqueViolation);
}

TEST_F(SqlErrorsTest, OtherFailuresAreNotTakenForUniqueViolations) {
  auto guard = db_->lock();
  // Leaves out password_hash and created_at. The row is refused, but not because a key is taken.
  Statement missing_column(*db_, "INSERT INTO users (name) VALUES ('petrov')");
  EXPECT_FALSE(missing_column.run().ok());
  EXPECT_EQ(missing_column.error_kind(), SqlErrorKind::Other);

  // The constructor reports nothing here; the syntax error is seen once step() is called.
  Statement bad_sql(*db_, "SELEKT 1");
  EXPECT_FALSE(bad_sql.step());
  EXPECT_EQ(bad_sql.error_kind(), SqlErrorKind::Other);
  EXPECT_FALSE(bad_sql.error().empty());
}

// Needs no database. An extended code keeps the primary code in its low byte:
// SQLITE_CONSTRAINT_UNIQUE is 2067 = 19 + 8 * 256 and SQLITE_CONSTRAINT_NOTNULL is 1299 = 19 + 5 *
// 256. Both reduce to 19, so the primary code alone could not tell them apart.
TEST(SqliteErrorKind, ReadsExtendedCodes) {
  struct Case {
    int code;
    SqlErrorKind kind;
  };
  for (const Case& c : {Case{SQLITE_OK, SqlErrorKind::None}, Case{SQLITE_DONE, SqlErrorKind::None},
                        Case{SQLITE_CONSTRAINT_UNIQUE, SqlErrorKind::UniqueViolation},
                        Case{SQLITE_CONSTRAINT_PRIMARYKEY, SqlErrorKind::UniqueViolation},
                        Case{SQLITE_CONSTRAINT_NOTNULL, SqlErrorKind::Other},
                        Case{SQLITE_CONSTRAINT_FOREIGNKEY, SqlErrorKind::Other},
                        Case{SQLITE_BUSY, SqlErrorKind::Unavailable},
                        Case{SQLITE_BUSY_SNAPSHOT, SqlErrorKind::Unavailable},
                        Case{SQLITE_IOERR_WRITE, SqlErrorKind::Unavailable},
                        Case{SQLITE_FULL, SqlErrorKind::Unavailable},
                        Case{SQLITE_CANTOPEN, SqlErrorKind::Unavailable},
                        Case{SQLITE_CORRUPT, SqlErrorKind::Other}})
    EXPECT_EQ(service::sqlite_error_kind(c.code), c.kind) << c.code;
}

// The inner scopes matter: each transaction has to be destroyed before its rows are counted.
TEST_F(SqlErrorsTest, ATransactionDroppedWithoutCommitLeavesNothing) {
  {
    Transaction transaction(*db_);
    ASSERT_TRUE(Statement(*db_,
                          "INSERT INTO users (name, password_hash, created_at) "
                          "VALUES ('sidorov', 'x', 'now')")
                    .run()
                    .ok());
  }
  EXPECT_EQ(users_named("sidorov"), 0);
  {
    // The same name is used again, so this insert would also fail if the first one had left its
    // row behind.
    Transaction transaction(*db_);
    ASSERT_TRUE(Statement(*db_,
                          "INSERT INTO users (name, password_hash, created_at) "
                          "VALUES ('sidorov', 'x', 'now')")
                    .run()
                    .ok());
    ASSERT_TRUE(transaction.commit().ok());
  }
  EXPECT_EQ(users_named("sidorov"), 1);
}

TEST_F(SqlErrorsTest, StatementsOfATransactionThatCouldNotBeginAreRefused) {
  SKIP_ON_POSTGRESQL("the cut connection test covers PostgreSQL");
  {
    // The guard is confined to this block, so it is released before the Transaction below is made.
    auto guard = db_->lock();
    ASSERT_TRUE(db_->exec("BEGIN").ok());  // a second BEGIN now fails
  }
  {
    Transaction transaction(*db_);
    Statement insert(*db_,
                     "INSERT INTO users (name, password_hash, created_at) "
                     "VALUES ('sidorov', 'x', 'now')");
    // The connection itself works, yet the statement must be refused: run on its own, it would
    // take effect without the transaction the caller relied on.
    EXPECT_FALSE(insert.run().ok()) << "run outside the transaction it belongs to";
    EXPECT_EQ(insert.error_kind(), SqlErrorKind::Unavailable);
    EXPECT_FALSE(transaction.commit().ok());
  }
  EXPECT_EQ(users_named("sidorov"), 0);
  // The refusal lasts only as long as the failed Transaction object.
  EXPECT_EQ(insert_user("sidorov"), SqlErrorKind::None) << "statements run again after it";
}

TEST_F(SqlErrorsTest, ChangesCountTheRowsAStatementTouched) {
  ASSERT_EQ(insert_user("a"), SqlErrorKind::None);
  ASSERT_EQ(insert_user("b"), SqlErrorKind::None);
  auto guard = db_->lock();
  Statement rename(*db_, "UPDATE users SET role = 'user' WHERE name != ?1");
  ASSERT_TRUE(rename.bind(1, "nobody").run().ok());
  // Both rows pass name != 'nobody', giving 2. Matched rows count even where role already held
  // that value.
  EXPECT_EQ(rename.changes(), 2);
  // A delete that finds no row still succeeds, so only changes() tells the caller that nothing was
  // there.
  Statement none(*db_, "DELETE FROM users WHERE name = ?1");
  ASSERT_TRUE(none.bind(1, "nobody").run().ok());
  EXPECT_EQ(none.changes(), 0);
}

}  // namespace
}  // namespace nivo::test
