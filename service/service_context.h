#pragma once

#include <cstdint>
#include <string>

#include "service/chat_hub.h"
#include "service/chat_store.h"
#include "service/database.h"
#include "service/login_throttle.h"
#include "service/media_store.h"
#include "service/sheet_store.h"

namespace nivo::service {

struct ServiceSettings {
  int invite_lifetime_hours = 72;
  // Where invitation links point; empty: the origin the request came to.
  std::string public_origin;
};

// What every endpoint works with; lives as long as the serving process.
struct ServiceContext {
  Database& db;
  ChatStore& chat;
  ChatHub& hub;
  LoginThrottle& throttle;
  SheetStore& sheets;
  MediaStore& media;
  ServiceSettings settings;
};

}  // namespace nivo::service
