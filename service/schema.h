#pragma once

#include "common/result.h"
#include "service/database.h"

namespace nivo::service {

// Brings the database to the newest schema; each step runs once, in order,
// and records itself in user_version.
Status migrate(Database& db);

}  // namespace nivo::service
