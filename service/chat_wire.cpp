/*
 * Builds the JSON for single messages and for pages, with page_json() passing each message through
 * message_json() so both share one shape.
 */
#include "service/chat_wire.h"

namespace nivo::service {

json message_json(const ChatMessage& m) {
  json message{{"id", m.id},     {"user_id", m.user_id},       {"name", m.name},
               {"body", m.body}, {"created_at", m.created_at}, {"edited", m.edited},
               {"kind", m.kind}, {"image", m.image},           {"poster", m.poster}};
  // The key is absent when there is no name, whereas empty `image` and `poster` are still sent.
  if (!m.file_name.empty()) message["file_name"] = m.file_name;
  return message;
}

json page_json(const ChatPage& page) {
  json messages = json::array();
  for (const auto& message : page.messages)
    messages.push_back(message_json(message));
  return json{{"messages", std::move(messages)},
              {"total", page.total},
              {"present", page.present},
              {"floor", page.floor}};
}

}  // namespace nivo::service
