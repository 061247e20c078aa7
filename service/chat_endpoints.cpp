// chat.php, chat_read.php, chat_unread.php
#include "service/chat_text.h"
#include "service/chat_wire.h"
#include "service/endpoint_helpers.h"
#include "service/endpoints.h"
#include "service/json_input.h"

namespace nivo::service {
namespace {

// Yields either the text or the refusal to send back, so callers test refusal() before taking the
// string. An empty text is not refused here, because the two callers judge it differently: a post
// must have text, an edit may go without it when the message has an attachment.
std::variant<std::string, ApiAnswer> message_text(const json& body) {
  auto text = text_member(body, "body", kMaxChatChars * 4);
  if (auto* no = refusal(text)) return *no;
  return chat_message_text(std::get<std::string>(text));
}

ApiAnswer list_messages(ServiceContext& context, const ApiRequest& request) {
  std::int64_t after = 0;
  if (auto it = request.query.find("after"); it != request.query.end() && !it->second.empty()) {
    const std::string& text = it->second;
    // Eighteen digits at most: 999999999999999999 still fits a signed 64-bit integer, so
    // std::stoll cannot throw for range. Allowing digits alone also rules out signs and spaces. An
    // `after` that is absent or empty skips this check and stays 0.
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
      return answer_error(400, "Параметр after должен быть целым числом");
    after = std::stoll(text);
  }
  return answer_ok(page_json(context.chat.list_after(after)));
}

ApiAnswer post_message(ServiceContext& context, const SessionUser& user, const json& body) {
  auto text = message_text(body);
  if (auto* no = refusal(text)) return *no;
  if (std::get<std::string>(text).empty()) return answer_error(400, "Пустое сообщение");
  auto stored = context.chat.post(user, NewMessage{std::get<std::string>(text), "", "", "", ""});
  if (!stored) return answer_error(500, "Не удалось сохранить сообщение");
  // post() has committed by now, so whoever receives the change can look the message up; the
  // change itself carries the id and no text.
  context.changes.publish({ChangeKind::ChatMessage, stored->id});
  return answer_ok(json{{"message", message_json(*stored)}});
}

ApiAnswer edit_message(ServiceContext& context, const SessionUser& user, const json& body) {
  auto id = integer_member(body, "id");
  if (auto* no = refusal(id)) return *no;
  auto text = message_text(body);
  if (auto* no = refusal(text)) return *no;
  std::int64_t message_id = std::get<std::int64_t>(id);
  const std::string& new_text = std::get<std::string>(text);
  // Ownership is read from the stored row, not taken from the request. The lock is released
  // between this call and edit(), so the message can vanish in between; that is why NotFound is
  // answered a second time below.
  auto written = context.chat.authorship(message_id);
  if (!written) return answer_error(404, "Сообщение не найдено");
  if (written->user_id != user.id) return answer_error(403, "Можно изменять только свои сообщения");
  // Emptying the text is allowed where an attachment remains to be shown, as when a caption is
  // removed.
  if (new_text.empty() && !written->has_attachment) return answer_error(400, "Пустое сообщение");
  auto changed = context.chat.edit(message_id, new_text);
  if (std::holds_alternative<ChatStore::EditError>(changed))
    return std::get<ChatStore::EditError>(changed) == ChatStore::EditError::NotFound
               ? answer_error(404, "Сообщение не найдено")
               : answer_error(500, "Не удалось изменить сообщение");
  const auto& edited = std::get<ChatMessage>(changed);
  context.changes.publish({ChangeKind::ChatEdit, edited.id});
  return answer_ok(json{{"message", message_json(edited)}});
}

ApiAnswer delete_messages(ServiceContext& context, const json& body) {
  // The JSON value must be the boolean true. With "true" in quotes, 1 or false the request is
  // treated as the deletion of one message and needs an id.
  if (auto all = body.find("all"); all != body.end() && all->is_boolean() && all->get<bool>()) {
    context.media.discard(context.chat.clear());
    context.changes.publish({ChangeKind::ChatClear});
    return answer_ok(json{{"ok", true}});
  }
  auto id = integer_member(body, "id");
  if (auto* no = refusal(id)) return *no;
  std::int64_t message_id = std::get<std::int64_t>(id);
  auto removed = context.chat.remove(message_id);
  if (!removed) return answer_error(404, "Сообщение не найдено");
  // The files go only after the row's deletion is committed. When remove() returns nothing the
  // function has already left, and the files stay.
  context.media.discard(*removed);
  context.changes.publish({ChangeKind::ChatDelete, message_id});
  return answer_ok(json{{"ok", true}});
}

}  // namespace

ApiAnswer chat_endpoint(ServiceContext& context, const ApiRequest& request) {
  // Dereferenced without a test, so the request must arrive here with its user set, whatever the
  // method.
  const SessionUser& user = *request.user;
  if (request.method == "GET") return list_messages(context, request);
  if (request.method != "POST" && request.method != "PATCH" && request.method != "DELETE")
    return method_not_allowed();
  // Edits reach every reader as posts do.
  if (request.method != "DELETE")
    if (auto busy = context.posting.admit(user.id, PostingLimits::Kind::Message)) return *busy;
  // The posting limit is asked before the body is parsed, so a malformed post or edit has passed
  // through it as well. GET and DELETE do not ask it.
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  const json& body = std::get<json>(parsed);
  if (request.method == "POST") return post_message(context, user, body);
  if (request.method == "PATCH") return edit_message(context, user, body);
  return delete_messages(context, body);
}

ApiAnswer chat_read_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "POST") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  auto last = integer_member(std::get<json>(parsed), "last_read_id");
  if (auto* no = refusal(last)) return *no;
  // An id below the stored mark changes nothing and is still answered with ok, so a page may
  // report late or repeat itself.
  context.chat.mark_read(request.user->id, std::get<std::int64_t>(last));
  return answer_ok(json{{"ok", true}});
}

ApiAnswer chat_unread_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method != "GET") return method_not_allowed();
  return answer_ok(json{{"count", context.chat.unread_count(request.user->id)}});
}

}  // namespace nivo::service
