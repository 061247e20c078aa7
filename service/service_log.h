#pragma once

#include <string_view>

namespace nivo::service {

// One line per event on standard error, stamped with the UTC time. Callers
// pass only what helps an operator: never passwords, tokens or message texts.
void log_event(std::string_view what);

}  // namespace nivo::service
