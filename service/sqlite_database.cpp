/*
 * Runs the service's SQL on one SQLite connection. The connection is opened without SQLite's own
 * mutex, so callers must not use it from two threads at once. Statements do not throw on SQL
 * errors: they keep the error and its kind for the caller to ask after step() returns false, while
 * exec() and open() return theirs as a status.
 */
#include "service/sqlite_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nivo::service {
namespace {

class SqliteStatement : public SqlStatement {
 public:
  // A statement that fails to compile stays null: binds are ignored, step() returns false, and the
  // error recorded here tells the caller why.
  SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      record_error();
      stmt_ = nullptr;
    }
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bind(int index, std::int64_t value) override {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the call.
  // Parameters count from 1, result columns from 0.
  void bind(int index, std::string_view value) override {
    if (stmt_)
      sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT);
  }
  void bind_null(int index) override {
    if (stmt_) sqlite3_bind_null(stmt_, index);
  }

  bool step() override {
    // The first error sticks. Without this test another step would make SQLite reset the statement
    // and run it again.
    if (!stmt_ || kind_ != SqlErrorKind::None) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // The count belongs to the connection, so it is taken as soon as this statement finishes,
    // before another one can alter it.
    if (rc == SQLITE_DONE)
      changes_ = sqlite3_changes64(db_);
    else
      record_error();
    return false;
  }

  std::int64_t changes() const override { return changes_; }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const override {
    // The text is fetched before its length, because fetching may convert the value and change its
    // size. NULL reads as an empty string; is_null() tells them apart.
    const unsigned char* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool is_null(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  SqlErrorKind error_kind() const override { return kind_; }
  const std::string& error() const override { return error_; }

 private:
  void record_error() {
    // Read at once, since the next call on the connection may overwrite both code and message.
    kind_ = sqlite_error_kind(sqlite3_extended_errcode(db_));
    error_ = sqlite3_errmsg(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::int64_t changes_ = 0;
  SqlErrorKind kind_ = SqlErrorKind::None;
  std::string error_;
};

// Accounts, sessions and the chat are nobody else's to read. SQLite gives its
// journal files the main file's mode, so a new file starts private and the
// rest follow; an existing file keeps the mode its owner chose.
Status create_private_file(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return Done{};
  // O_EXCL makes an existing file fail with EEXIST, which counts as success and leaves its mode
  // alone. SQLite accepts the new empty file as an empty database.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return fail("cannot create " + path + ": " + std::strerror(errno));
  if (fd >= 0) ::close(fd);
  return Done{};
}

}  // namespace

// Full codes are compared first because the mask drops the detail: SQLITE_CONSTRAINT_UNIQUE is
// 2067, and 2067 & 0xFF is 19, a plain constraint error that would end as Other.
SqlErrorKind sqlite_error_kind(int extended_code) {
  switch (extended_code) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return SqlErrorKind::None;
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return SqlErrorKind::UniqueViolation;
  }
  switch (extended_code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
      return SqlErrorKind::Unavailable;
    default:
      return SqlErrorKind::Other;
  }
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  if (auto created = create_private_file(path); !created) return fail(created.error());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    // SQLite may hand out a handle even when opening fails, and it must still be closed; the
    // message is copied before that.
    sqlite3_close(db);
    return fail("cannot open the database " + path + ": " + message);
  }
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // WAL with NORMAL sync: a killed process loses nothing it acknowledged,
  // because every commit is in the WAL file before the answer goes out.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                             "PRAGMA foreign_keys=ON", "PRAGMA temp_store=MEMORY"}) {
    SqliteStatement statement(db, pragma);
    while (statement.step()) {
    }
    if (statement.error_kind() != SqlErrorKind::None)
      return fail(std::string(pragma) + ": " + statement.error());
  }
  return database;
}

SqliteDatabase::~SqliteDatabase() {
  // Statements must be destroyed before the database: sqlite3_close refuses while one is still
  // open.
  sqlite3_close(db_);
}

std::unique_ptr<SqlStatement> SqliteDatabase::prepare(std::string_view sql) {
  return std::make_unique<SqliteStatement>(db_, sql);
}

Status SqliteDatabase::exec(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs a terminating zero, which a view does not promise.
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : "SQLite error";
    sqlite3_free(message);
    return fail(error);
  }
  return Done{};
}

// IMMEDIATE takes the write lock at once, so two writers never deadlock on upgrade.
Status SqliteDatabase::begin() {
  return exec("BEGIN IMMEDIATE");
}

Status SqliteDatabase::commit() {
  return exec("COMMIT");
}

void SqliteDatabase::rollback() {
  (void)exec("ROLLBACK");
}

int SqliteDatabase::schema_version() {
  SqliteStatement statement(db_, "PRAGMA user_version");
  // A new database reports 0, and so does a failed read.
  return statement.step() ? static_cast<int>(statement.integer(0)) : 0;
}

Status SqliteDatabase::set_schema_version(int version) {
  return exec("PRAGMA user_version=" + std::to_string(version));
}

}  // namespace nivo::service
