#pragma once

// Where a service test keeps its data: the SQLite file in its data folder, or,
// when NIVO_TEST_POSTGRESQL names a server the tests may create databases in,
// a fresh PostgreSQL database of its own, dropped when the test ends.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nivo::test {

inline std::string postgresql_server() {
  const char* url = std::getenv("NIVO_TEST_POSTGRESQL");
  return url ? url : "";
}

inline bool on_postgresql() {
  return !postgresql_server().empty();
}

// For tests of what only the SQLite file has (its bytes, its modes).
#define SKIP_ON_POSTGRESQL(reason) \
  if (::nivo::test::on_postgresql()) GTEST_SKIP() << "SQLite only: " << reason

#define SKIP_ON_SQLITE(reason)        \
  if (!::nivo::test::on_postgresql()) \
  GTEST_SKIP() << "PostgreSQL only (set NIVO_TEST_POSTGRESQL): " << reason

// The server URL with another database name in its path.
inline std::string postgresql_url_for(const std::string& server, const std::string& name) {
  std::size_t authority = server.find("://");
  authority = authority == std::string::npos ? 0 : authority + 3;
  std::size_t path = server.find_first_of("/?", authority);
  std::string query;
  if (path != std::string::npos) {
    std::size_t question = server.find('?', path);
    if (question != std::string::npos) query = server.substr(question);
  }
  return server.substr(0, path) + "/" + name + query;
}

class TestDatabase {
 public:
  TestDatabase() {
    std::string server = postgresql_server();
    if (server.empty()) return;
    std::random_device random;
    // Made here of digits only, so it may stand in SQL as it is.
    name_ = "nivo_test_" + std::to_string(random()) + "_" + std::to_string(random());
    if (run_on_server("CREATE DATABASE " + name_)) url_ = postgresql_url_for(server, name_);
  }
  ~TestDatabase() {
    if (!url_.empty()) run_on_server("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // What a failed CREATE DATABASE said; empty when the database is ready.
  const std::string& error() const { return error_; }
  // The URL for --database; empty on SQLite (the data folder's file).
  const std::string& url() const { return url_; }
  std::string location_or(const std::filesystem::path& sqlite_file) const {
    return url_.empty() ? sqlite_file.string() : url_;
  }
  std::vector<std::string> arguments() const {
    if (url_.empty()) return {};
    return {"--database", url_};
  }

  // Ends every connection to the database, as a restart of the server would.
  bool cut_connections() {
    return run_on_server(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ + "'");
  }
  // Ends the connections that show `application_name`, the rest stay.
  bool cut_connections_of(const std::string& application_name) {
    return run_on_server(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
        "' AND application_name = '" + application_name + "'");
  }
  // Whether no connection shows `application_name` any more.
  bool none_left_of(const std::string& application_name) {
    PGconn* conn = PQconnectdb(postgresql_server().c_str());
    std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + name_ +
                      "' AND application_name = '" + application_name + "'";
    PGresult* result = PQexec(conn, sql.c_str());
    bool none =
        PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) == "0";
    PQclear(result);
    PQfinish(conn);
    return none;
  }
  // While false, new connections are refused, as while the server is down.
  bool allow_connections(bool allowed) {
    return run_on_server("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS " +
                         (allowed ? "true" : "false"));
  }

 private:
  bool run_on_server(const std::string& sql) {
    PGconn* conn = PQconnectdb(postgresql_server().c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      PGresult* result = PQexec(conn, sql.c_str());
      ExecStatusType status = PQresultStatus(result);
      ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
      if (!ok) error_ = PQresultErrorMessage(result);
      PQclear(result);
    } else {
      error_ = PQerrorMessage(conn);
    }
    PQfinish(conn);
    return ok;
  }

  std::string name_;
  std::string url_;
  std::string error_;
};

// A command line of the service program with the test's --database, if any.
inline std::vector<std::string> with_database(std::vector<std::string> arguments,
                                              const TestDatabase& database) {
  for (auto& argument : database.arguments())
    arguments.push_back(argument);
  return arguments;
}

}  // namespace nivo::test
