/*
 * Holds the database schema as an ordered list of SQL steps and applies those the database has not
 * had yet. The stored version is the number of steps done, so it is also the index of the next
 * one. Inserting or reordering steps would therefore make existing databases skip or repeat some.
 */
#include "service/schema.h"

#include <array>
#include <string>

namespace nivo::service {
namespace {

// Append new steps; never edit one that has shipped.
constexpr std::array kMigrations = {
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'user',
  tab_code TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  last_used INTEGER NOT NULL
);
CREATE INDEX sessions_by_user ON sessions(user_id);
CREATE TABLE invites (
  token_hash TEXT PRIMARY KEY,
  created_by INTEGER,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_by INTEGER,
  used_at INTEGER
);
CREATE TABLE drivers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tab_code TEXT NOT NULL,
  name TEXT NOT NULL
);
CREATE TABLE plans (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  plan TEXT NOT NULL
);
CREATE TABLE shift_tabs (
  sheet_id TEXT NOT NULL,
  shift INTEGER NOT NULL,
  day TEXT NOT NULL,
  tab TEXT NOT NULL,
  PRIMARY KEY (sheet_id, shift, day)
);
CREATE TABLE chat_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  edited INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL DEFAULT '',
  image TEXT NOT NULL DEFAULT '',
  poster TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE chat_reads (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  last_read_id INTEGER NOT NULL
);
)sql",
    R"sql(
CREATE TABLE sheets (
  id TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  group_id TEXT NOT NULL,
  file TEXT NOT NULL,
  label TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE TABLE sheet_catalog (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  head TEXT NOT NULL
);
)sql",
    R"sql(
CREATE TABLE login_pairs (
  name TEXT NOT NULL,
  address TEXT NOT NULL,
  failures INTEGER NOT NULL,
  wait_until INTEGER NOT NULL,
  successes INTEGER NOT NULL,
  successes_since INTEGER NOT NULL,
  trusted_until INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (name, address)
);
CREATE INDEX login_pairs_by_age ON login_pairs(last_seen);
CREATE TABLE login_addresses (
  address TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  wait_until INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX login_addresses_by_age ON login_addresses(last_seen);
)sql",
};

}  // namespace

// A new database at version 0 runs all three steps. One at version 1 runs indexes 1 and 2 and
// records 2, then 3. At version 3 or above the loop does not start.
Status migrate(Database& db) {
  int version = 0;
  {
    // This block ends the guard's life before the loop, so the lock is not still held here when
    // the first Transaction is made.
    auto guard = db.lock();
    version = db.schema_version();
  }
  for (int step = version; step < static_cast<int>(kMigrations.size()); ++step) {
    // One transaction per step: if a later step fails, those already committed stay, and the next
    // call resumes from the recorded version.
    Transaction transaction(db);
    // Messages count from 1, so a failure at index 0 is reported as "schema step 1".
    if (auto done = db.exec(kMigrations[step]); !done)
      return fail("schema step " + std::to_string(step + 1) + ": " + done.error());
    // Set before the commit so that the tables and the number are stored together; a number
    // lagging behind would run CREATE TABLE again on existing tables.
    if (auto done = db.set_schema_version(step + 1); !done) return fail(done.error());
    if (auto done = transaction.commit(); !done) return done;
  }
  return Done{};
}

}  // namespace nivo::service
