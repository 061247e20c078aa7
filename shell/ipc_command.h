#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nivo {

// A command the page posts through the bridge.
struct IpcCommand {
  std::uint64_t id = 0;
  std::string cmd;
};

// Reads {"id":N,"cmd":"..."} (members in any order, others ignored) or
// [N,"..."].  Anything else, including a member given twice, an id that is
// not an unsigned 64-bit integer, a cmd that is not a string or text after
// the value, gives nullopt: there is no id to answer.
std::optional<IpcCommand> parse_ipc_command(std::string_view text);

}  // namespace nivo
