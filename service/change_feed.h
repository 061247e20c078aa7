#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace nivo::service {

class ChatHub;
class ChatStore;
class SheetStore;

// A change that every instance serving the same database must act on. The
// numbers are stored: append, never renumber.
enum class ChangeKind : std::int64_t {
  ChatMessage = 1,  // subject: the message id
  ChatEdit = 2,     // subject: the message id
  ChatDelete = 3,   // subject: the message id
  ChatClear = 4,
  SessionEnded = 5,        // detail: the session digest
  OtherSessionsEnded = 6,  // subject: the user id; detail: the session kept
  AccountEnded = 7,        // subject: the user id
  SheetsChanged = 8,
};

struct Change {
  ChangeKind kind = ChangeKind::ChatMessage;
  std::int64_t subject = 0;
  std::string detail = {};
};

// Carries changes to the other instances and theirs back; none when this
// instance is alone with its database.
class ChangeRelay {
 public:
  struct Handlers {
    std::function<void(const Change&)> change;
    std::function<void(std::int64_t user_id, const std::string& name, bool active)> typing;
    // Changes may have been missed (the database was away longer than they
    // are kept): the sockets should start over.
    std::function<void()> resync;
  };
  virtual ~ChangeRelay() = default;
  virtual void start(Handlers handlers) = 0;
  virtual void stop() = 0;
  virtual Status record(const Change& change) = 0;
  // Best effort: typing is not worth keeping.
  virtual void share_typing(std::int64_t user_id, const std::string& name, bool active) = 0;
};

// Where the endpoints report what they changed: it takes effect on this
// instance at once (chat frames, sockets of ended sessions closed) and,
// through the relay, on the others.
class ChangeFeed {
 public:
  ChangeFeed(ChatStore& chat, ChatHub& hub, SheetStore& sheets);
  ~ChangeFeed();

  // Starts carrying changes to and from other instances.
  void connect(std::unique_ptr<ChangeRelay> relay);
  void disconnect();

  // Called after the change has been committed.
  void publish(const Change& change);

 private:
  void apply(const Change& change, bool from_elsewhere);

  ChatStore& chat_;
  ChatHub& hub_;
  SheetStore& sheets_;
  std::unique_ptr<ChangeRelay> relay_;
};

}  // namespace nivo::service
