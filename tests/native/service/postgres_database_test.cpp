// The PostgreSQL driver: its translations, and what a lost connection does.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/database.h"
#include "service/postgres_database.h"
#include "service/schema.h"
#include "service_fixture.h"
#include "test_database.h"

namespace nivo::test {
namespace {

using service::Database;
using service::SqlErrorKind;
using service::Statement;
using service::Transaction;

TEST(PostgresParameters, NumberedAndBareMarksBecomeDollarsOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  for (const Case& c : {
           Case{"SELECT ?1, ?2, ?1", "SELECT $1, $2, $1"},
           Case{"UPDATE t SET a = ?12 WHERE b = ?", "UPDATE t SET a = $12 WHERE b = $13"},
           Case{"SELECT ? , ?", "SELECT $1 , $2"},
           Case{"SELECT 'what?1', \"odd?2\" FROM t WHERE a = ?1",
                "SELECT 'what?1', \"odd?2\" FROM t WHERE a = $1"},
           Case{"SELECT 'it''s ?1' || ?2", "SELECT 'it''s ?1' || $2"},
           Case{"SELECT ?1 -- not ?2\n, ?3 /* nor ?4 */", "SELECT $1 -- not ?2\n, $3 /* nor ?4 */"},
           Case{"SELECT 'unterminated ?1", "SELECT 'unterminated ?1"},
       })
    EXPECT_EQ(service::postgres_parameters(c.sql), c.expected) << c.sql;
}

TEST(PostgresErrorKind, ReadsSqlstatesAndLostConnections) {
  struct Case {
    const char* state;
    bool connected;
    SqlErrorKind kind;
  };
  for (const Case& c :
       {Case{"23505", true, SqlErrorKind::UniqueViolation},
        Case{"23503", true, SqlErrorKind::Other}, Case{"42601", true, SqlErrorKind::Other},
        Case{"08006", false, SqlErrorKind::Unavailable},
        Case{"08001", true, SqlErrorKind::Unavailable},
        Case{"57P01", false, SqlErrorKind::Unavailable},
        Case{"57P03", true, SqlErrorKind::Unavailable}, Case{"57014", true, SqlErrorKind::Other},
        Case{"40P01", true, SqlErrorKind::Unavailable}, Case{"", false, SqlErrorKind::Unavailable},
        Case{"", true, SqlErrorKind::Other}})
    EXPECT_EQ(service::postgres_error_kind(c.state, c.connected), c.kind) << c.state;
}

TEST(PostgresLocation, TheShownLocationHasNoPassword) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case& c :
       {Case{"postgresql://nivo:s3cret@db.local:5433/timetable?sslmode=require&password=s3cret",
             "postgresql://nivo@db.local:5433/timetable"},
        Case{"postgres://db.local/timetable", "postgres://db.local/timetable"},
        Case{"postgresql://nivo:p@ss@db.local/x", "postgresql://nivo@db.local/x"}})
    EXPECT_EQ(service::postgres_location_for_people(c.url), c.shown) << c.url;
}

TEST(PostgresLocation, AFailedOpenNamesTheServerButNotThePassword) {
  // Port 9 on loopback refuses at once.
  auto opened = Database::open("postgresql://nivo:s3cret@127.0.0.1:9/timetable");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("postgresql://nivo@127.0.0.1:9/timetable"), std::string::npos)
      << opened.error();
  EXPECT_EQ(opened.error().find("s3cret"), std::string::npos) << opened.error();
}

class PostgresConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_SQLITE("cuts the connection to the server");
    ASSERT_EQ(database_.error(), "");
    auto opened = Database::open(database_.url());
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened.value());
    ASSERT_TRUE(service::migrate(*db_).ok());
  }

  std::int64_t users() {
    auto guard = db_->lock();
    Statement count(*db_, "SELECT COUNT(*) FROM users");
    return count.step() ? count.integer(0) : -1;
  }

  TestDatabase database_;
  std::unique_ptr<Database> db_;
};

TEST_F(PostgresConnectionTest, ACutTransactionWritesNothingAndTheNextCallReconnects) {
  {
    Transaction transaction(*db_);
    ASSERT_TRUE(Statement(*db_,
                          "INSERT INTO users (name, password_hash, created_at) "
                          "VALUES ('ivanov', 'x', 'now')")
                    .run()
                    .ok());
    ASSERT_TRUE(database_.cut_connections());
    Statement second(*db_,
                     "INSERT INTO users (name, password_hash, created_at) "
                     "VALUES ('petrov', 'x', 'now')");
    EXPECT_FALSE(second.run().ok());
    EXPECT_EQ(second.error_kind(), SqlErrorKind::Unavailable) << second.error();
    // The server is back at once, but the rest of a cut transaction must not
    // land on a new connection on its own.
    Statement third(*db_,
                    "INSERT INTO users (name, password_hash, created_at) "
                    "VALUES ('sidorov', 'x', 'now')");
    EXPECT_FALSE(third.run().ok());
    EXPECT_EQ(third.error_kind(), SqlErrorKind::Unavailable);
    EXPECT_FALSE(transaction.commit().ok());
  }
  EXPECT_EQ(users(), 0) << "nothing of the cut transaction was kept";

  ASSERT_TRUE(database_.allow_connections(false));
  ASSERT_TRUE(database_.cut_connections());
  {
    auto guard = db_->lock();
    Statement refused(*db_, "SELECT 1");
    EXPECT_FALSE(refused.step());
    EXPECT_EQ(refused.error_kind(), SqlErrorKind::Unavailable) << refused.error();
  }
  {
    Transaction transaction(*db_);
    Statement inside(*db_, "SELECT 1");
    EXPECT_FALSE(inside.step()) << "no transaction began";
    EXPECT_EQ(inside.error_kind(), SqlErrorKind::Unavailable);
    EXPECT_FALSE(transaction.commit().ok());
  }
  ASSERT_TRUE(database_.allow_connections(true));
  EXPECT_EQ(users(), 0) << "reconnected";
}

TEST_F(ServiceTest, CallsAnswer503WhileTheDatabaseIsAwayAndWorkAfter) {
  SKIP_ON_SQLITE("cuts the connection to the server");
  ServiceClient ivanov = driver();
  ASSERT_EQ(ivanov.call("POST", "/api/chat.php", json{{"body", "до"}}).status, 200);

  ASSERT_TRUE(database_.allow_connections(false));
  ASSERT_TRUE(database_.cut_connections());
  for (const auto& [method, target, body] :
       {std::tuple("GET", "/api/me.php", ""), std::tuple("GET", "/api/chat.php?after=0", ""),
        std::tuple("POST", "/api/login.php", R"({"name":"ivanov","password":"Driverpass1"})")}) {
    auto reply = ivanov.call(method, target, body);
    EXPECT_EQ(reply.status, 503) << target << " " << reply.raw.body;
    EXPECT_EQ(reply.body.value("error", ""),
              "База данных сейчас недоступна, повторите попытку через минуту")
        << target;
  }

  ASSERT_TRUE(database_.allow_connections(true));
  auto back = ivanov.call("GET", "/api/chat.php?after=0");
  ASSERT_EQ(back.status, 200) << back.raw.body;
  EXPECT_EQ(back.body["messages"].size(), 1u);
  EXPECT_EQ(ivanov.call("POST", "/api/chat.php", json{{"body", "после"}}).status, 200);
}

}  // namespace
}  // namespace nivo::test
