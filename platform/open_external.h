#pragma once

#include <string>

namespace nivo {

// Asks the desktop to open `url` with its default handler; failures are
// ignored.
void open_external(const std::string& url);

}  // namespace nivo
