/*
 * Sends SQL written with ?N parameters to PostgreSQL over a single connection. Statements from
 * prepare() gather bindings and reach the server through run() at their first step(), while
 * transaction control and scripts go through simple(); both pass ensure_connection() first.
 * in_transaction_ and transaction_lost_ are the shared state: together they decide whether a dead
 * connection may be remade, and rollback() is what clears a lost transaction. So a begin() that
 * failed on the connection, or a failed commit(), must be followed by rollback().
 */
#include "service/postgres_database.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

namespace nivo::service {
namespace {

constexpr const char* kConnectionLost = "the connection to PostgreSQL is lost";

std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Keeps bindings as text and runs the SQL once, at the first step(), so a value bound after that
// has no effect. The result is held whole and row_ walks through it. The first error sticks: from
// then on step() returns false, and error_kind() tells failure from the end of the rows.
class PostgresStatement : public SqlStatement {
 public:
  PostgresStatement(PostgresDatabase& db, std::string_view sql)
      : db_(db), sql_(postgres_parameters(sql)) {}
  ~PostgresStatement() override { PQclear(result_); }

  void bind(int index, std::int64_t value) override { set(index, std::to_string(value)); }
  void bind(int index, std::string_view value) override {
    // Text parameters end at their first NUL: cutting one short would store
    // something else than was given.
    if (value.find('\0') != std::string_view::npos) {
      record(SqlErrorKind::Other, "text with a NUL character cannot be stored");
      return;
    }
    set(index, std::string(value));
  }
  void bind_null(int index) override {
    if (!valid(index)) return;
    values_[static_cast<std::size_t>(index - 1)].reset();
  }

  bool step() override {
    if (kind_ != SqlErrorKind::None) return false;
    if (!result_ && !execute()) return false;
    // row_ starts at -1: with two rows, the calls give row 0, row 1, then false. row_ stays on the
    // last row, so the columns still read from it. An INSERT without RETURNING has no rows and
    // gives false at once.
    if (row_ + 1 < PQntuples(result_)) {
      ++row_;
      return true;
    }
    return false;
  }

  std::int64_t changes() const override { return changes_; }
  std::int64_t integer(int column) const override {
    if (!has_row()) return 0;
    // A NULL comes from libpq as an empty string and reads as 0; is_null() tells the two apart.
    const char* value = PQgetvalue(result_, row_, column);
    std::int64_t number = 0;
    std::from_chars(value, value + PQgetlength(result_, row_, column), number);
    return number;
  }
  std::string text(int column) const override {
    if (!has_row()) return {};
    return std::string(PQgetvalue(result_, row_, column),
                       static_cast<std::size_t>(PQgetlength(result_, row_, column)));
  }
  bool is_null(int column) const override {
    return !has_row() || PQgetisnull(result_, row_, column);
  }
  SqlErrorKind error_kind() const override { return kind_; }
  const std::string& error() const override { return error_; }

 private:
  bool valid(int index) {
    if (index < 1 || index > 999) {
      record(SqlErrorKind::Other, "parameter number out of range");
      return false;
    }
    // Numbers start at 1, so ?1 sits in slot 0. Binding ?3 first makes three slots, and those
    // still unbound go out as NULL.
    if (values_.size() < static_cast<std::size_t>(index))
      values_.resize(static_cast<std::size_t>(index));
    return true;
  }
  void set(int index, std::string value) {
    if (valid(index)) values_[static_cast<std::size_t>(index - 1)] = std::move(value);
  }
  bool has_row() const { return result_ && row_ >= 0 && row_ < PQntuples(result_); }

  bool execute() {
    std::vector<const char*> values;
    for (const auto& value : values_)
      values.push_back(value ? value->c_str() : nullptr);
    std::string failure;
    result_ = db_.run(sql_, values, failure);
    if (!result_) {
      record(SqlErrorKind::Unavailable, failure);
      return false;
    }
    ExecStatusType status = PQresultStatus(result_);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      // Errors that libpq raises itself carry no SQLSTATE; whether the connection still stands
      // then decides the kind.
      const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
      record(postgres_error_kind(state ? state : "", db_.connected()),
             trimmed(PQresultErrorMessage(result_)));
      return false;
    }
    const char* touched = PQcmdTuples(result_);
    changes_ = touched[0] ? std::strtoll(touched, nullptr, 10) : 0;
    return true;
  }

  void record(SqlErrorKind kind, std::string message) {
    if (kind_ != SqlErrorKind::None) return;
    kind_ = kind;
    error_ = std::move(message);
  }

  PostgresDatabase& db_;
  std::string sql_;
  std::vector<std::optional<std::string>> values_;
  PGresult* result_ = nullptr;
  int row_ = -1;
  std::int64_t changes_ = 0;
  SqlErrorKind kind_ = SqlErrorKind::None;
  std::string error_;
};

}  // namespace

std::string postgres_parameters(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  int highest = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    // A doubled quote inside a literal needs no case of its own: 'it''s' is copied as two literals
    // side by side. An unclosed one is copied to the end of the text.
    if (c == '\'' || c == '"') {
      std::size_t end = sql.find(c, i + 1);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() - 1 : end + 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '?') {
      // A bare ? takes the number after the highest so far, as in SQLite.
      std::size_t digits = i + 1;
      int number = 0;
      while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9')
        number = number * 10 + (sql[digits++] - '0');
      // In "a = ?2 AND b = ?" the second parameter has no digits and becomes $3. A repeated ?1
      // stays $1 both times, so one bound value serves both places.
      if (digits == i + 1) number = highest + 1;
      highest = std::max(highest, number);
      out.append("$" + std::to_string(number));
      i = digits - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

SqlErrorKind postgres_error_kind(std::string_view sqlstate, bool connected) {
  if (sqlstate.empty()) return connected ? SqlErrorKind::Other : SqlErrorKind::Unavailable;
  if (sqlstate == "23505") return SqlErrorKind::UniqueViolation;
  // Connection failures, a server shutting down, too many clients, and the
  // transactions the server gave up to let others go on: all pass with time.
  if (sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" ||
      sqlstate == "57P03" || sqlstate == "53300" || sqlstate == "40001" || sqlstate == "40P01")
    return SqlErrorKind::Unavailable;
  // Codes matched in full above leave their neighbours here: 57014, a cancelled query, is Other
  // although 57P01 is Unavailable.
  return SqlErrorKind::Other;
}

std::string postgres_location_for_people(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  // Without a scheme it may be a keyword string with a password in it, so none of it is shown.
  if (scheme_end == std::string_view::npos) return "PostgreSQL";
  std::string_view rest = url.substr(scheme_end + 3);
  // The query part can carry a password too, so it is cut off. Searching for the last @ below
  // keeps one inside the password from splitting it and showing its tail as the host.
  rest = rest.substr(0, rest.find('?'));
  std::size_t at = rest.rfind('@');
  std::string_view user;
  if (at != std::string_view::npos) {
    user = rest.substr(0, at);
    user = user.substr(0, user.find(':'));
    rest = rest.substr(at + 1);
  }
  std::string shown(url.substr(0, scheme_end + 3));
  if (!user.empty()) shown.append(user).push_back('@');
  shown.append(rest);
  return shown;
}

PGconn* connect_postgres(const std::string& url, const char* application_name) {
  // The URL's own settings win over these defaults: the name comes last.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", application_name, url.c_str(), nullptr};
  // The final 1 makes libpq read dbname as a full connection string. A failed connection still
  // gives an object to be freed with PQfinish; null means no memory.
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  // Notices ("already exists, skipping") are for people at a console.
  if (conn)
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
  return conn;
}

Result<std::unique_ptr<PostgresDatabase>> PostgresDatabase::open(const std::string& url) {
  PGconn* conn = connect_postgres(url);
  if (!conn) return fail("out of memory");
  // Owned from here, before the status is looked at, so the failing returns below close the
  // connection too.
  std::unique_ptr<PostgresDatabase> database(new PostgresDatabase(conn));
  if (PQstatus(conn) != CONNECTION_OK)
    return fail("cannot open the database " + postgres_location_for_people(url) + ": " +
                trimmed(PQerrorMessage(conn)));
  // Under the migration lock: instances starting together would race to
  // create it.
  if (auto made =
          database->simple("SELECT pg_advisory_xact_lock(121399237607425); "
                           "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      !made)
    return fail(made.error());
  return database;
}

PostgresDatabase::~PostgresDatabase() {
  PQfinish(conn_);
}

bool PostgresDatabase::ensure_connection() {
  // PQstatus doesn't probe the server; it changes after a command has failed. So the first
  // statement after a drop fails, and the next one outside a transaction reconnects.
  if (connected()) return !transaction_lost_;
  if (in_transaction_) {
    transaction_lost_ = true;
    return false;
  }
  PQreset(conn_);
  return connected();
}

PGresult* PostgresDatabase::run(const std::string& sql, const std::vector<const char*>& values,
                                std::string& failure) {
  if (!ensure_connection()) {
    failure = kConnectionLost;
    return nullptr;
  }
  PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  if (!result) {
    failure = trimmed(PQerrorMessage(conn_));
    if (failure.empty()) failure = kConnectionLost;
  }
  if (in_transaction_ && !connected()) transaction_lost_ = true;
  return result;
}

Status PostgresDatabase::simple(const char* sql) {
  if (!ensure_connection()) {
    note_unavailable_failure();
    return fail(kConnectionLost);
  }
  // PQexec runs several statements as one transaction when none is open, which keeps open()'s
  // advisory lock held until its CREATE TABLE is done.
  PGresult* result = PQexec(conn_, sql);
  ExecStatusType status = PQresultStatus(result);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  // An aborted transaction answers COMMIT with ROLLBACK, not with an error.
  bool rolled_back = ok && std::string_view(sql) == "COMMIT" &&
                     std::string_view(PQcmdStatus(result)) == "ROLLBACK";
  std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  PQclear(result);
  if (in_transaction_ && !connected()) transaction_lost_ = true;
  if (rolled_back) return fail("the transaction was rolled back");
  if (ok) return Done{};
  if (postgres_error_kind(state ? state : "", connected()) == SqlErrorKind::Unavailable)
    note_unavailable_failure();
  return fail(message.empty() ? kConnectionLost : message);
}

std::unique_ptr<SqlStatement> PostgresDatabase::prepare(std::string_view sql) {
  return std::make_unique<PostgresStatement>(*this, sql);
}

Status PostgresDatabase::exec(std::string_view sql) {
  return simple(std::string(sql).c_str());
}

Status PostgresDatabase::begin() {
  if (in_transaction_) return fail("a transaction is already open");
  // A transaction starts on a working connection or not at all.
  if (!ensure_connection()) {
    // Left marked as an open but lost transaction: the caller's next statements then fail until
    // rollback() instead of running one by one outside a transaction.
    in_transaction_ = true;
    transaction_lost_ = true;
    note_unavailable_failure();
    return fail(kConnectionLost);
  }
  in_transaction_ = true;
  Status begun = simple("BEGIN");
  if (!begun) transaction_lost_ = true;
  return begun;
}

Status PostgresDatabase::commit() {
  if (transaction_lost_) {
    note_unavailable_failure();
    return fail(kConnectionLost);
  }
  Status committed = simple("COMMIT");
  // On failure the flag stays up until rollback(), even when the server has already rolled back; a
  // ROLLBACK then only draws a warning.
  if (committed) in_transaction_ = false;
  return committed;
}

void PostgresDatabase::rollback() {
  // A lost connection needs no ROLLBACK, since the server drops its open transaction. Clearing
  // both flags lets the next statement reconnect.
  if (in_transaction_ && connected() && !transaction_lost_) (void)simple("ROLLBACK");
  in_transaction_ = false;
  transaction_lost_ = false;
}

int PostgresDatabase::schema_version() {
  std::string failure;
  PGresult* result = run("SELECT max(version) FROM schema_version", {}, failure);
  int version = 0;
  // max() over an empty table gives one row holding NULL, so a fresh database is version 0.
  if (result && PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
      !PQgetisnull(result, 0, 0))
    version = std::atoi(PQgetvalue(result, 0, 0));
  PQclear(result);
  return version;
}

Status PostgresDatabase::set_schema_version(int version) {
  // The table is kept at one row. Both statements go in one PQexec, so outside a transaction they
  // still take effect together.
  std::string sql = "DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
                    std::to_string(version) + ")";
  return simple(sql.c_str());
}

}  // namespace nivo::service
