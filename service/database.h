#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nivo::service {

// What went wrong with a statement, as far as a store needs to tell: the
// driver works it out from its own codes, never from message text.
enum class SqlErrorKind { None, UniqueViolation, Unavailable, Other };

// The few facts of SQL that differ between the drivers and that no common
// form covers (column types in the schema, for one).
enum class SqlDialect { Sqlite, Postgresql };

// One prepared statement of a driver. Parameters are numbered (?1, ?2, …) and
// only ever bound, never spliced into SQL.
class SqlStatement {
 public:
  virtual ~SqlStatement() = default;
  virtual void bind(int index, std::int64_t value) = 0;
  virtual void bind(int index, std::string_view value) = 0;
  virtual void bind_null(int index) = 0;
  // True while a row is available; false at the end or on an error.
  virtual bool step() = 0;
  // Rows the last finished step inserted, changed or deleted.
  virtual std::int64_t changes() const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual bool is_null(int column) const = 0;
  virtual SqlErrorKind error_kind() const = 0;
  virtual const std::string& error() const = 0;
};

// A connection to the service's database. Only the stores use it: each takes
// the lock (or a Transaction, which holds it) around its own statements.
class Database {
 public:
  // Opens the database a location names, a postgresql:// URL or else a
  // SQLite file path, and sets it up for use.
  static Result<std::unique_ptr<Database>> open(const std::string& location);
  static bool is_postgresql_url(std::string_view location);
  virtual ~Database() = default;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  virtual std::unique_ptr<SqlStatement> prepare(std::string_view sql) = 0;
  // Runs SQL without parameters (schema steps).
  virtual Status exec(std::string_view sql) = 0;
  virtual Status begin() = 0;
  virtual Status commit() = 0;
  virtual void rollback() = 0;
  // The schema step the database was last brought to.
  virtual int schema_version() = 0;
  virtual Status set_schema_version(int version) = 0;
  virtual SqlDialect dialect() const = 0;

  // Set while a Transaction could not begin: its statements must fail rather
  // than run one by one outside it.
  bool refusing_statements() const { return refusing_statements_; }

 private:
  friend class Transaction;
  std::mutex mutex_;
  bool refusing_statements_ = false;
};

// Statements on this thread that failed because the database could not be
// reached. A request compares the count before and after its work, so that
// it answers 503 instead of an answer built on rows it never got.
std::uint64_t unavailable_failures_on_this_thread();
void note_unavailable_failure();

class UnavailableWatch {
 public:
  UnavailableWatch() : start_(unavailable_failures_on_this_thread()) {}
  bool tripped() const { return unavailable_failures_on_this_thread() != start_; }

 private:
  std::uint64_t start_;
};

// A statement with its errors kept as values: a statement that cannot be
// prepared fails its first step.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind_null(int index);

  bool step();
  // Steps to the end: the status of a statement that returns no rows.
  Status run();
  bool failed() const { return error_kind() != SqlErrorKind::None; }
  SqlErrorKind error_kind() const { return statement_->error_kind(); }
  const std::string& error() const { return statement_->error(); }
  std::int64_t changes() const { return statement_->changes(); }

  std::int64_t integer(int column) const { return statement_->integer(column); }
  std::string text(int column) const { return statement_->text(column); }
  bool is_null(int column) const { return statement_->is_null(column); }

 private:
  std::unique_ptr<SqlStatement> statement_;
  bool noted_ = false;
};

// The lock and a write transaction together: commits on commit(), rolls back
// when dropped without it.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Status commit();

 private:
  Database& db_;
  std::unique_lock<std::mutex> guard_;
  bool open_ = false;
  bool begun_ = false;
};

}  // namespace nivo::service
