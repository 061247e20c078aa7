/*
 * Turns raw message bytes into storable text or a 400 answer; UTF-8 is checked before characters
 * are counted, and trimming comes first so outer blanks do not use up the limit.
 */
#include "service/chat_text.h"

#include "common/utf8.h"
#include "service/json_input.h"

namespace nivo::service {

std::variant<std::string, ApiAnswer> chat_message_text(std::string_view raw) {
  if (!is_valid_utf8(raw)) return answer_error(400, "Сообщение содержит недопустимые символы");
  std::string trimmed = trim(raw);
  if (utf8_length(trimmed) > kMaxChatChars)
    return answer_error(400, "Сообщение длиннее " + std::to_string(kMaxChatChars) + " символов");
  if (!is_plain_text(trimmed, true))
    return answer_error(400, "Сообщение содержит недопустимые символы");
  return trimmed;
}

}  // namespace nivo::service
