#pragma once

#include "service/api_types.h"
#include "service/chat_store.h"

namespace nivo::service {

// The chat's records as the pages and the chat socket read them.
json message_json(const ChatMessage& message);
json page_json(const ChatPage& page);

}  // namespace nivo::service
