#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "service/accounts.h"
#include "service/change_feed.h"
#include "service/chat_hub.h"
#include "service/chat_store.h"
#include "service/driver_directory.h"
#include "service/login_throttle.h"
#include "service/media_store.h"
#include "service/plan_store.h"
#include "service/posting_limits.h"
#include "service/sheet_store.h"

namespace nivo::service {

struct ServiceSettings {
  int invite_lifetime_hours = 72;
  // Where invitation links point (--public-origin); when empty they point at
  // the listen origin, never at the Host a request names.
  std::string public_origin;
  // "http://ADDRESS:PORT" the service listens on, known once it is bound.
  std::string listen_origin = {};
  // Proxies whose X-Forwarded-For names the client (--trusted-proxy).
  std::set<std::string> trusted_proxies = {};
};

// What every endpoint works with; lives as long as the serving process.
struct ServiceContext {
  AccountStore accounts;
  DirectoryStore directory;
  PlanStore plans;
  ChatStore& chat;
  ChatHub& hub;
  LoginThrottle& throttle;
  SheetStore& sheets;
  MediaStore& media;
  ChangeFeed& changes;
  ServiceSettings settings;
  PostingLimits posting{};
};

}  // namespace nivo::service
