#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nivo::service {

// One prepared statement; values are only ever bound, never spliced into SQL.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return stmt_ != nullptr; }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);

  // True while a row is available; false at the end or on an error (see failed()).
  bool step();
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

// The service's single database file. Every use holds the lock: SQLite is
// fast enough here that one connection serialised beats a pool.
class Database {
 public:
  static Result<std::unique_ptr<Database>> open(const std::string& path);
  ~Database();

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  sqlite3* handle() { return db_; }

  // Runs SQL without parameters (schema, pragmas, transactions).
  Status exec(std::string_view sql);
  std::int64_t last_insert_id() const;
  int changes() const;
  int user_version();

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::mutex mutex_;
};

// Commits on commit(); rolls back when dropped without it.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Status commit();

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace nivo::service
