#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "service/database.h"

namespace nivo::service {

// The SQLite driver: one file, one connection, serialised by the lock —
// SQLite is fast enough here that this beats a pool.
class SqliteDatabase : public Database {
 public:
  static Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
  ~SqliteDatabase() override;

  std::unique_ptr<SqlStatement> prepare(std::string_view sql) override;
  Status exec(std::string_view sql) override;
  Status begin() override;
  Status commit() override;
  void rollback() override;
  int schema_version() override;
  Status set_schema_version(int version) override;
  SqlDialect dialect() const override { return SqlDialect::Sqlite; }

  // For copying a whole database (sqlite3_backup) in tests.
  sqlite3* handle() { return db_; }

 private:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// How a SQLite result code reads to a store.
SqlErrorKind sqlite_error_kind(int extended_code);

}  // namespace nivo::service
