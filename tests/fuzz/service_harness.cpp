/*
 * Fills one in-memory database through the service's own stores, once, and copies it over a second
 * one before each input. Calls made through the context change the second database, so the first
 * stays as set up. fresh() drops the stores, copies the database and builds the stores again,
 * while the chat hub, the media store and the temporary folder are kept from input to input.
 */
#include "tests/fuzz/service_harness.h"

#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "pages/page_bundle.h"
#include "service/accounts.h"
#include "service/credentials.h"
#include "service/schema.h"
#include "service/sqlite_database.h"

namespace nivo::fuzz {
namespace {

using namespace nivo::service;

[[noreturn]] void setup_failed(const std::string& what) {
  std::cerr << "service harness: " << what << "\n";
  std::abort();
}

// Each ":memory:" connection is a separate database, so the two share nothing but what the backup
// copies.
std::unique_ptr<SqliteDatabase> open_memory_database() {
  auto db = SqliteDatabase::open(":memory:");
  if (!db) setup_failed(db.error());
  return std::move(db.value());
}

// The user is read back through the session token, so the result is what a session lookup gives
// rather than what was passed in.
SessionUser user_with_session(Database& db, const char* name, const char* password, bool admin) {
  auto created = create_user(db, name, password, admin);
  if (!created) setup_failed(created.error());
  AccountStore accounts(db);
  auto token = accounts.start_session(created.value().id);
  if (!token) setup_failed("no session could be started");
  auto user = accounts.find_session(*token);
  if (!user) setup_failed("the new session is not found");
  return *user;
}

}  // namespace

// db_ gets its tables and rows from the first fresh(), not here.
ServiceHarness::ServiceHarness()
    : pristine_(open_memory_database()),
      db_(open_memory_database()),
      hub_(io_),
      media_(dir_ / "media") {
  if (!init_credentials()) setup_failed("libsodium did not start");
  if (auto prepared = media_.prepare({}); !prepared) setup_failed(prepared.error());
  set_up_pristine();
}

// The order matters: the tables come first, the chat message needs driver_, and the invitation
// needs the id in admin_.
void ServiceHarness::set_up_pristine() {
  Database& db = *pristine_;
  if (auto migrated = migrate(db); !migrated) setup_failed(migrated.error());
  SheetStore sheets(db, dir_ / "site");
  if (auto seeded = sheets.seed(compiled_page_bundle()); !seeded) setup_failed(seeded.error());
  admin_ = user_with_session(db, "admin", "Adminpass1", true);
  driver_ = user_with_session(db, "ivanov", "Driverpass1", false);
  ChatStore chat(db);
  if (!chat.post(driver_, NewMessage{"привет", "", "", "", ""}))
    setup_failed("the first chat message is not stored");
  if (!AccountStore(db).add_invite(kInviteToken, admin_.id, 0, 4102444800))
    setup_failed("the invitation is not stored");
}

// The context goes first because it is built on the stores reset after it. The returned reference
// holds until the next call.
ServiceContext& ServiceHarness::fresh() {
  context_.reset();
  sheets_.reset();
  throttle_.reset();
  chat_.reset();
  {
    auto from = pristine_->lock();
    auto to = db_->lock();
    // The destination comes first and the source second; swapped, the call would overwrite the
    // pristine copy.
    sqlite3_backup* copy = sqlite3_backup_init(db_->handle(), "main", pristine_->handle(), "main");
    if (!copy) setup_failed(sqlite3_errmsg(db_->handle()));
    // A step of -1 copies all pages at once. Finish is called even after a failed step, since it
    // frees the backup handle.
    int stepped = sqlite3_backup_step(copy, -1);
    if (sqlite3_backup_finish(copy) != SQLITE_OK || stepped != SQLITE_DONE)
      setup_failed("cannot restore the database");
  }
  chat_.emplace(*db_);
  throttle_.emplace(*db_);
  sheets_.emplace(*db_, dir_ / "site");
  changes_.emplace(*chat_, hub_, *sheets_);
  // Built in place: the per-user limits it holds start afresh too.
  context_.reset(new ServiceContext{AccountStore(*db_), DirectoryStore(*db_), PlanStore(*db_),
                                    *chat_, hub_, *throttle_, *sheets_, media_, *changes_,
                                    ServiceSettings{72, "", "http://127.0.0.1:8080"}});
  return *context_;
}

}  // namespace nivo::fuzz
