#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/change_feed.h"
#include "service/database.h"

namespace nivo::service {

// Carries changes between instances that share one PostgreSQL database. A
// change is a row of service_events, written with a NOTIFY that PostgreSQL
// delivers once the row is committed; each instance LISTENs on a connection
// of its own and reads the rows above the last one it saw, so a notification
// lost while it was reconnecting is made good by the next read. Typing goes
// as a bare NOTIFY: it is stale in seconds anyway.
class PostgresChangeRelay : public ChangeRelay {
 public:
  // How the listening connection shows in pg_stat_activity.
  static constexpr const char* kListenerApplicationName = "nivo-lm2-service changes";
  // Rows older than this are deleted; an instance cut off for longer starts
  // its sockets over.
  static constexpr std::chrono::seconds kKeptFor{600};

  // `db` writes the changes; `url` is for the listening connection.
  PostgresChangeRelay(Database& db, std::string url);
  ~PostgresChangeRelay() override;

  void start(Handlers handlers) override;
  void stop() override;
  Status record(const Change& change) override;
  void share_typing(std::int64_t user_id, const std::string& name, bool active) override;

  // For tests: this instance's mark on the changes it writes.
  std::int64_t origin() const { return origin_; }

 private:
  struct TypingNote {
    std::int64_t user_id;
    std::string name;
    bool active;
  };
  void run();
  bool connect();
  void disconnect();
  bool read_changes();
  void send_typing();
  void take_notifications();
  void forget_old_changes();
  void wait_for_wake(std::chrono::milliseconds timeout);

  Database& db_;
  std::string url_;
  std::int64_t origin_;
  Handlers handlers_;
  int wake_fd_ = -1;
  PGconn* conn_ = nullptr;  // the listening thread's alone
  std::int64_t last_seen_ = -1;
  bool failure_logged_ = false;
  std::chrono::steady_clock::time_point lost_at_{};
  std::chrono::steady_clock::time_point last_forget_{};
  std::mutex typing_mutex_;
  std::vector<TypingNote> typing_out_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace nivo::service
