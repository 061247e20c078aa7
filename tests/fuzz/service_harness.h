#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>

#include "service/change_feed.h"
#include "service/chat_hub.h"
#include "service/chat_store.h"
#include "service/login_throttle.h"
#include "service/media_store.h"
#include "service/service_context.h"
#include "service/sheet_store.h"
#include "service/sqlite_database.h"
#include "support/temp_dir.h"

namespace nivo::fuzz {

// The service's endpoints over an in-memory database that every input starts
// from afresh: the shipped timetables, an administrator and a driver with a
// session each, one chat message and an unused invitation (kInviteToken), so
// that an input reaches past sign-in and the lookups of existing rows.
class ServiceHarness {
 public:
  static constexpr const char* kInviteToken = "fuzz-invitation-token";

  ServiceHarness();
  // Puts the database back as setup left it; the context reads it anew.
  service::ServiceContext& fresh();
  const service::SessionUser& admin() const { return admin_; }
  const service::SessionUser& driver() const { return driver_; }

 private:
  void set_up_pristine();

  test::TempDir dir_;
  // Never run: the hub's frames go to no socket, and no timer fires.
  boost::asio::io_context io_;
  std::unique_ptr<service::SqliteDatabase> pristine_;
  std::unique_ptr<service::SqliteDatabase> db_;
  service::ChatHub hub_;
  service::MediaStore media_;
  std::optional<service::ChatStore> chat_;
  std::optional<service::LoginThrottle> throttle_;
  std::optional<service::SheetStore> sheets_;
  std::optional<service::ChangeFeed> changes_;
  std::unique_ptr<service::ServiceContext> context_;
  service::SessionUser admin_;
  service::SessionUser driver_;
};

}  // namespace nivo::fuzz
