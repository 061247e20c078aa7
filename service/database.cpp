/*
 * Opens the driver that fits a location and gives the stores wrappers that keep database errors as
 * values. A Transaction holds the connection's lock for its whole life; if it cannot begin, it
 * marks the database as refusing, and statements created meanwhile fail instead of reaching the
 * driver. Statements that fail because the database is unavailable raise a per-thread counter,
 * which lets a request notice lost reads afterwards.
 */
#include "service/database.h"

#include "service/postgres_database.h"
#include "service/sqlite_database.h"

namespace nivo::service {
namespace {

// One counter per thread, so failures on other threads do not disturb a before-and-after
// comparison.
thread_local std::uint64_t unavailable_failures = 0;

// What a statement inside a transaction that never began gets: running it on
// its own would write part of what the caller meant to write at once.
class RefusedStatement : public SqlStatement {
 public:
  void bind(int, std::int64_t) override {}
  void bind(int, std::string_view) override {}
  void bind_null(int) override {}
  bool step() override { return false; }
  std::int64_t changes() const override { return 0; }
  std::int64_t integer(int) const override { return 0; }
  std::string text(int) const override { return {}; }
  bool is_null(int) const override { return true; }
  SqlErrorKind error_kind() const override { return SqlErrorKind::Unavailable; }
  const std::string& error() const override { return error_; }

 private:
  std::string error_ = "the transaction could not begin";
};

std::unique_ptr<SqlStatement> prepare_in(Database& db, std::string_view sql) {
  if (db.refusing_statements()) return std::make_unique<RefusedStatement>();
  return db.prepare(sql);
}

}  // namespace

bool Database::is_postgresql_url(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::unique_ptr<Database>> Database::open(const std::string& location) {
  if (is_postgresql_url(location)) {
    auto postgres = PostgresDatabase::open(location);
    if (!postgres) return fail(postgres.error());
    return std::unique_ptr<Database>(std::move(postgres.value()));
  }
  auto sqlite = SqliteDatabase::open(location);
  if (!sqlite) return fail(sqlite.error());
  return std::unique_ptr<Database>(std::move(sqlite.value()));
}

std::uint64_t unavailable_failures_on_this_thread() {
  return unavailable_failures;
}

void note_unavailable_failure() {
  ++unavailable_failures;
}

Statement::Statement(Database& db, std::string_view sql) : statement_(prepare_in(db, sql)) {}

Statement& Statement::bind(int index, std::int64_t value) {
  statement_->bind(index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  statement_->bind(index, value);
  return *this;
}

Statement& Statement::bind_null(int index) {
  statement_->bind_null(index);
  return *this;
}

bool Statement::step() {
  if (statement_->step()) return true;
  // Stepping a failed statement again must not count the same failure twice, hence noted_.
  if (error_kind() == SqlErrorKind::Unavailable && !noted_) {
    noted_ = true;
    note_unavailable_failure();
  }
  return false;
}

Status Statement::run() {
  // step() returns false both at the end and on an error, so the loop alone does not tell success;
  // failed() does.
  while (step()) {
  }
  if (failed()) return fail(error());
  return Done{};
}

// The lock is taken before begin(). The mutex is not recursive, so code inside a transaction must
// not call lock() on the same database from the same thread.
Transaction::Transaction(Database& db) : db_(db), guard_(db.lock()) {
  begun_ = db_.begin().ok();
  // Open even when begin() failed, so that either commit() or the destructor still rolls back and
  // clears the refusal.
  open_ = true;
  db_.refusing_statements_ = !begun_;
}

// This body runs before guard_ is destroyed, so the rollback and the flag reset both happen under
// the lock.
Transaction::~Transaction() {
  if (open_) db_.rollback();
  db_.refusing_statements_ = false;
}

Status Transaction::commit() {
  if (!open_) return fail("no transaction");
  // Cleared first: whatever the outcome, a second commit() fails and the destructor does not roll
  // back again.
  open_ = false;
  db_.refusing_statements_ = false;
  if (!begun_) {
    db_.rollback();
    return fail("the transaction could not begin");
  }
  Status committed = db_.commit();
  // A refused COMMIT can leave the transaction open; nothing of it may stay.
  if (!committed) db_.rollback();
  return committed;
}

}  // namespace nivo::service
