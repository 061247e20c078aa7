/*
 * Builds the JavaScript calls that carry command results and progress to the page.
 */
#include "shell/reply_script.h"

#include <algorithm>

#include "common/compact_json.h"

namespace nivo {

// For id 7 and the value [1] this gives window.__nivoDesktopDone(7, true, [1]); a failure passes
// false and the message object.
std::string done_script(std::uint64_t id, const Result<nlohmann::json>& outcome) {
  std::string payload = outcome ? compact_json(outcome.value())
                                : compact_json(nlohmann::json{{"message", outcome.error()}});
  return "window.__nivoDesktopDone(" + std::to_string(id) + (outcome ? ", true, " : ", false, ") +
         payload + ")";
}

std::string progress_script(std::uint32_t percent) {
  return "window.__nivoDesktopProgress(" + std::to_string(std::min<std::uint32_t>(percent, 100)) +
         ")";
}

}  // namespace nivo
