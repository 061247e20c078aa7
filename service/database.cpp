#include "service/database.h"

#include "service/sqlite_database.h"

namespace nivo::service {

Result<std::unique_ptr<Database>> Database::open(const std::string& location) {
  auto sqlite = SqliteDatabase::open(location);
  if (!sqlite) return fail(sqlite.error());
  return std::unique_ptr<Database>(std::move(sqlite.value()));
}

Statement::Statement(Database& db, std::string_view sql) : statement_(db.prepare(sql)) {}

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
  return statement_->step();
}

Status Statement::run() {
  while (statement_->step()) {
  }
  if (failed()) return fail(error());
  return Done{};
}

Transaction::Transaction(Database& db) : db_(db), guard_(db.lock()) {
  open_ = db_.begin().ok();
}

Transaction::~Transaction() {
  if (open_) db_.rollback();
}

Status Transaction::commit() {
  if (!open_) return fail("no transaction");
  open_ = false;
  Status committed = db_.commit();
  // A refused COMMIT can leave the transaction open; nothing of it may stay.
  if (!committed) db_.rollback();
  return committed;
}

}  // namespace nivo::service
