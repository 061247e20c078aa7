#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/api_types.h"
#include "service/database.h"

namespace nivo::service {

struct ChatMessage {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string name;
  std::string body;
  std::string created_at;
  bool edited = false;
  std::string kind;
  std::string image;
  std::string poster;
  std::string file_name;
};

// The newest messages after a point, with what a client needs to tell which
// of the messages it holds are still there.
struct ChatPage {
  std::vector<ChatMessage> messages;
  std::int64_t total = 0;
  // Ids of the newest kPresentWindow messages, oldest first.
  std::vector<std::int64_t> present;
  // Messages at or below this id are outside `present` (0 when none are).
  std::int64_t floor = 0;
};

struct NewMessage {
  std::string body;
  std::string kind;  // "", "photo", "video" or "file"
  std::string image;
  std::string poster;
  std::string file_name;
};

// The chat room in the database.
class ChatStore {
 public:
  // Answers of `chat.php` GET list at most this many messages; older ones stay
  // stored but a client that fell that far behind reloads from the newest.
  static constexpr int kMaxAnswered = 500;
  // `present` covers this many of the newest messages; `floor` marks the rest.
  static constexpr int kPresentWindow = 1000;

  explicit ChatStore(Database& db);

  // The stored message; none when it could not be stored.
  std::optional<ChatMessage> post(const SessionUser& author, const NewMessage& message);
  struct Authorship {
    std::int64_t user_id = 0;
    bool has_attachment = false;
  };
  std::optional<Authorship> authorship(std::int64_t id);
  std::optional<ChatMessage> find(std::int64_t id);
  enum class EditError { NotFound, Failed };
  // Replaces the text and marks the message edited.
  std::variant<ChatMessage, EditError> edit(std::int64_t id, const std::string& body);
  // The attachment paths of what was deleted; none when the id is unknown.
  std::optional<std::vector<std::string>> remove(std::int64_t id);
  std::vector<std::string> clear();
  ChatPage list_after(std::int64_t after);
  void mark_read(std::int64_t user_id, std::int64_t last_read_id);
  std::int64_t unread_count(std::int64_t user_id);
  std::int64_t total();

  // Every attachment path that a message holds.
  std::vector<std::string> media_paths();
  // The message holding an attachment path as its `image` or `poster`.
  struct MediaOwner {
    std::string kind;
    std::string file_name;
    bool is_poster = false;
  };
  std::optional<MediaOwner> media_owner(const std::string& path);

 private:
  std::optional<ChatMessage> read_message(std::int64_t id);
  Database& db_;
};

}  // namespace nivo::service
