#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "service/api_types.h"

namespace nivo::service {

inline constexpr std::size_t kMaxChatChars = 500;

// A chat message's text as it is stored: trimmed, at most 500 characters,
// no control characters but line breaks and tabs; or the refusal.
std::variant<std::string, ApiAnswer> chat_message_text(std::string_view raw);

}  // namespace nivo::service
