#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "service/api_types.h"
#include "service/database.h"

namespace nivo::service {

struct NewMessage {
  std::string body;
  std::string kind;  // "", "photo", "video" or "file"
  std::string image;
  std::string poster;
  std::string file_name;
};

// The chat room in the database, with the message count kept in memory so
// that a poll never counts the whole table.
class ChatStore {
 public:
  // Answers of `chat.php` GET list at most this many messages; older ones stay
  // stored but a client that fell that far behind reloads from the newest.
  static constexpr int kMaxAnswered = 500;
  // `present` covers this many of the newest messages; `floor` marks the rest.
  static constexpr int kPresentWindow = 1000;

  explicit ChatStore(Database& db);

  std::variant<json, ApiAnswer> post(const SessionUser& author, const NewMessage& message);
  // Only the author may change a message.
  std::variant<json, ApiAnswer> edit(const SessionUser& author, std::int64_t id,
                                     const std::string& body);
  bool remove(std::int64_t id);
  void clear();
  json list_after(std::int64_t after);
  void mark_read(std::int64_t user_id, std::int64_t last_read_id);
  std::int64_t unread_count(std::int64_t user_id);
  std::int64_t total();

 private:
  std::optional<json> read_message(std::int64_t id);
  Database& db_;
  std::int64_t total_ = 0;
};

}  // namespace nivo::service
