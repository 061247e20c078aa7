#include "service/chat_store.h"

#include "service/clock_text.h"

namespace nivo::service {
namespace {

constexpr const char* kMessageColumns =
    "id, user_id, name, body, created_at, edited, kind, image, poster, file_name";

json message_json(const Statement& row) {
  json message{{"id", row.integer(0)}, {"user_id", row.integer(1)}, {"name", row.text(2)},
               {"body", row.text(3)},  {"created_at", row.text(4)}, {"edited", row.integer(5) != 0},
               {"kind", row.text(6)},  {"image", row.text(7)},      {"poster", row.text(8)}};
  std::string file_name = row.text(9);
  if (!file_name.empty()) message["file_name"] = file_name;
  return message;
}

}  // namespace

ChatStore::ChatStore(Database& db) : db_(db) {
  auto guard = db_.lock();
  Statement count(db_.handle(), "SELECT COUNT(*) FROM chat_messages");
  total_ = count.step() ? count.integer(0) : 0;
}

std::optional<json> ChatStore::read_message(std::int64_t id) {
  Statement query(db_.handle(),
                  std::string("SELECT ") + kMessageColumns + " FROM chat_messages WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return message_json(query);
}

std::variant<json, ApiAnswer> ChatStore::post(const SessionUser& author, const NewMessage& m) {
  auto guard = db_.lock();
  Statement insert(db_.handle(),
                   "INSERT INTO chat_messages (user_id, name, body, created_at, kind, image, "
                   "poster, file_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, author.id)
      .bind(2, author.name)
      .bind(3, m.body)
      .bind(4, iso_utc(unix_now()))
      .bind(5, m.kind)
      .bind(6, m.image)
      .bind(7, m.poster)
      .bind(8, m.file_name);
  insert.step();
  if (insert.failed()) return answer_error(500, "Не удалось сохранить сообщение");
  ++total_;
  auto stored = read_message(db_.last_insert_id());
  if (!stored) return answer_error(500, "Не удалось сохранить сообщение");
  return *stored;
}

std::variant<json, ApiAnswer> ChatStore::edit(const SessionUser& author, std::int64_t id,
                                              const std::string& body) {
  auto guard = db_.lock();
  Statement owner(db_.handle(), "SELECT user_id, image FROM chat_messages WHERE id = ?");
  owner.bind(1, id);
  if (!owner.step()) return answer_error(404, "Сообщение не найдено");
  if (owner.integer(0) != author.id)
    return answer_error(403, "Можно изменять только свои сообщения");
  if (body.empty() && owner.text(1).empty()) return answer_error(400, "Пустое сообщение");
  Statement update(db_.handle(), "UPDATE chat_messages SET body = ?, edited = 1 WHERE id = ?");
  update.bind(1, body).bind(2, id).step();
  if (update.failed()) return answer_error(500, "Не удалось изменить сообщение");
  auto stored = read_message(id);
  if (!stored) return answer_error(404, "Сообщение не найдено");
  return *stored;
}

namespace {

std::vector<std::string> attachment_paths(Statement& rows) {
  std::vector<std::string> paths;
  while (rows.step()) {
    for (int column : {0, 1})
      if (!rows.text(column).empty()) paths.push_back(rows.text(column));
  }
  return paths;
}

}  // namespace

std::optional<std::vector<std::string>> ChatStore::remove(std::int64_t id) {
  auto guard = db_.lock();
  Statement files(db_.handle(), "SELECT image, poster FROM chat_messages WHERE id = ?");
  files.bind(1, id);
  auto paths = attachment_paths(files);
  Statement drop(db_.handle(), "DELETE FROM chat_messages WHERE id = ?");
  drop.bind(1, id).step();
  if (db_.changes() == 0) return std::nullopt;
  --total_;
  return paths;
}

std::vector<std::string> ChatStore::clear() {
  auto guard = db_.lock();
  Statement files(db_.handle(), "SELECT image, poster FROM chat_messages");
  auto paths = attachment_paths(files);
  Statement drop(db_.handle(), "DELETE FROM chat_messages");
  drop.step();
  if (drop.failed()) return {};
  total_ = 0;
  return paths;
}

std::vector<std::string> ChatStore::media_paths() {
  auto guard = db_.lock();
  Statement files(db_.handle(),
                  "SELECT image, poster FROM chat_messages WHERE image != '' OR poster != ''");
  return attachment_paths(files);
}

std::optional<ChatStore::MediaOwner> ChatStore::media_owner(const std::string& path) {
  auto guard = db_.lock();
  Statement query(db_.handle(),
                  "SELECT kind, file_name, poster = ?1 FROM chat_messages "
                  "WHERE image = ?1 OR poster = ?1 LIMIT 1");
  query.bind(1, path);
  if (!query.step()) return std::nullopt;
  return MediaOwner{query.text(0), query.text(1), query.integer(2) != 0};
}

json ChatStore::list_after(std::int64_t after) {
  auto guard = db_.lock();
  json messages = json::array();
  {
    // The newest messages above `after`, read newest first and then reversed.
    Statement query(db_.handle(), std::string("SELECT ") + kMessageColumns +
                                      " FROM chat_messages WHERE id > ? ORDER BY id DESC LIMIT ?");
    query.bind(1, after).bind(2, kMaxAnswered);
    std::vector<json> newest_first;
    while (query.step())
      newest_first.push_back(message_json(query));
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
      messages.push_back(std::move(*it));
  }
  json present = json::array();
  std::int64_t floor = 0;
  {
    Statement query(db_.handle(), "SELECT id FROM chat_messages ORDER BY id DESC LIMIT ?");
    query.bind(1, kPresentWindow);
    std::vector<std::int64_t> ids;
    while (query.step())
      ids.push_back(query.integer(0));
    if (static_cast<std::int64_t>(ids.size()) < total_ && !ids.empty()) floor = ids.back() - 1;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      present.push_back(*it);
  }
  return json{{"messages", std::move(messages)},
              {"total", total_},
              {"present", std::move(present)},
              {"floor", floor}};
}

void ChatStore::mark_read(std::int64_t user_id, std::int64_t last_read_id) {
  auto guard = db_.lock();
  Statement upsert(db_.handle(),
                   "INSERT INTO chat_reads (user_id, last_read_id) VALUES (?, ?) "
                   "ON CONFLICT(user_id) DO UPDATE SET last_read_id = "
                   "max(last_read_id, excluded.last_read_id)");
  upsert.bind(1, user_id).bind(2, last_read_id).step();
}

std::int64_t ChatStore::unread_count(std::int64_t user_id) {
  auto guard = db_.lock();
  Statement query(db_.handle(),
                  "SELECT COUNT(*) FROM chat_messages WHERE user_id != ?1 AND id > "
                  "coalesce((SELECT last_read_id FROM chat_reads WHERE user_id = ?1), 0)");
  query.bind(1, user_id);
  return query.step() ? query.integer(0) : 0;
}

std::int64_t ChatStore::total() {
  auto guard = db_.lock();
  return total_;
}

}  // namespace nivo::service
