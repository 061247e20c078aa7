#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/database.h"

namespace nivo::service {

// The PostgreSQL driver: one connection, serialised by the lock like the
// SQLite one. A lost connection fails the statements under way as
// Unavailable and is made again at the next statement outside a transaction;
// inside one, every further statement fails until the rollback, so nothing of
// it is written on the new connection.
class PostgresDatabase : public Database {
 public:
  static Result<std::unique_ptr<PostgresDatabase>> open(const std::string& url);
  ~PostgresDatabase() override;

  std::unique_ptr<SqlStatement> prepare(std::string_view sql) override;
  Status exec(std::string_view sql) override;
  Status begin() override;
  Status commit() override;
  void rollback() override;
  int schema_version() override;
  Status set_schema_version(int version) override;
  SqlDialect dialect() const override { return SqlDialect::Postgresql; }

  // For the statements: runs SQL with text parameters (nullptr for NULL).
  // Null when the connection is gone, with `failure` telling why.
  PGresult* run(const std::string& sql, const std::vector<const char*>& values,
                std::string& failure);
  bool connected() const { return PQstatus(conn_) == CONNECTION_OK; }

 private:
  explicit PostgresDatabase(PGconn* conn) : conn_(conn) {}
  // False when the connection is gone and may not (or could not) be made again.
  bool ensure_connection();
  Status simple(const char* sql);

  PGconn* conn_;
  bool in_transaction_ = false;
  bool transaction_lost_ = false;
};

inline constexpr const char* kPostgresApplicationName = "nivo-lm2-service";
// A new connection with the service's defaults; check PQstatus.
PGconn* connect_postgres(const std::string& url,
                         const char* application_name = kPostgresApplicationName);

// Parameters ?N (and bare ?) become $N; text in quotes and comments is left
// alone.
std::string postgres_parameters(std::string_view sql);

// How a SQLSTATE reads to a store; an empty one with a lost connection is
// Unavailable too.
SqlErrorKind postgres_error_kind(std::string_view sqlstate, bool connected);

// A location fit for logs and error texts: the URL without its password.
std::string postgres_location_for_people(std::string_view url);

}  // namespace nivo::service
