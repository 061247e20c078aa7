/*
 * Callers write change rows through db_ or queue typing notes, while one background thread owns
 * the listening connection. That thread loops: connect if needed, send queued typing, take
 * notifications, delete old rows, then sleep on the eventfd and the socket. last_seen_ carries its
 * position in service_events across reconnects, and origin_ lets it pass over what this instance
 * wrote itself. The handlers run on that thread and stop() joins it, so a handler must not call
 * stop().
 */
#include "service/postgres_change_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <random>

#include "service/api_types.h"
#include "service/clock_text.h"
#include "service/postgres_database.h"
#include "service/service_log.h"

namespace nivo::service {
namespace {

// These must stay equal to the literals in connect()'s LISTEN and record()'s pg_notify, as
// take_notifications() compares against them.
constexpr const char* kChangesChannel = "nivo_changes";
constexpr const char* kTypingChannel = "nivo_typing";
// Any number the deployment's other users of the database leave alone.
constexpr std::int64_t kChangeWriterLock = 0x6e69766f0002;
constexpr int kRowsPerRead = 500;
constexpr std::size_t kMaxTypingQueued = 1000;
constexpr auto kForgetEvery = std::chrono::seconds(60);

std::int64_t random_origin() {
  std::random_device device;
  std::uint64_t value = (std::uint64_t{device()} << 32) | device();
  // Positive and never 0, so that it fits a signed column and marks something.
  return static_cast<std::int64_t>(value >> 2) + 1;
}

std::int64_t integer_of(const char* text) {
  std::int64_t value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

bool command_ok(PGresult* result) {
  auto status = PQresultStatus(result);
  PQclear(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

PostgresChangeRelay::PostgresChangeRelay(Database& db, std::string url)
    : db_(db), url_(std::move(url)), origin_(random_origin()) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PostgresChangeRelay::~PostgresChangeRelay() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void PostgresChangeRelay::start(Handlers handlers) {
  if (thread_.joinable()) return;
  handlers_ = std::move(handlers);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void PostgresChangeRelay::stop() {
  // The flag is set before the write, so the woken loop sees it at its next test. A second call
  // finds nothing to join, and start() can be used again afterwards.
  stopping_ = true;
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

// The lock lasts until the transaction ends, so the commit falls under it. Without it id 12 could
// commit before id 11, and a reader already at 12 would ask for ids above 12 and miss 11.
Status PostgresChangeRelay::record(const Change& change) {
  Transaction transaction(db_);
  // One writer at a time across the instances: ids then commit in their
  // order, and a reader never steps past a row still being written.
  if (auto locked =
          Statement(db_, "SELECT pg_advisory_xact_lock(?1)").bind(1, kChangeWriterLock).run();
      !locked)
    return locked;
  Statement insert(db_,
                   "INSERT INTO service_events (origin, kind, subject, detail, created_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.bind(1, origin_)
      .bind(2, static_cast<std::int64_t>(change.kind))
      .bind(3, change.subject)
      .bind(4, change.detail)
      .bind(5, unix_now());
  if (auto inserted = insert.run(); !inserted) return inserted;
  if (auto notified = Statement(db_, "SELECT pg_notify('nivo_changes', '')").run(); !notified)
    return notified;
  return transaction.commit();
}

void PostgresChangeRelay::share_typing(std::int64_t user_id, const std::string& name, bool active) {
  {
    std::lock_guard guard(typing_mutex_);
    // Nothing drains the queue during an outage; once 1000 notes wait, new ones are dropped.
    if (typing_out_.size() >= kMaxTypingQueued) return;
    typing_out_.push_back(TypingNote{user_id, name, active});
  }
  std::uint64_t one = 1;
  (void)write(wake_fd_, &one, sizeof one);
}

void PostgresChangeRelay::run() {
  while (!stopping_) {
    if (!conn_ && !connect()) {
      wait_for_wake(std::chrono::seconds(1));
      continue;
    }
    send_typing();
    take_notifications();
    forget_old_changes();
    if (PQstatus(conn_) != CONNECTION_OK) {
      log_event("lost the database connection that hears other instances; reconnecting");
      disconnect();
      continue;
    }
    // Notifications that libpq read in during the DELETE no longer make the socket readable; the
    // timeout bounds how long they wait for the next pass.
    wait_for_wake(std::chrono::seconds(1));
  }
  disconnect();
}

bool PostgresChangeRelay::connect() {
  conn_ = connect_postgres(url_, kListenerApplicationName);
  // LISTEN comes before any read of the table: a row committed between the two is then either in
  // the read or announced afterwards. In the other order it could be in neither.
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK ||
      !command_ok(PQexec(conn_, "LISTEN nivo_changes; LISTEN nivo_typing"))) {
    if (!failure_logged_ && conn_)
      log_event("cannot listen for other instances' changes yet: " +
                std::string(PQerrorMessage(conn_)));
    failure_logged_ = true;
    disconnect();
    return false;
  }
  failure_logged_ = false;
  // -1 means no starting point yet. An empty table gives 0, so later connects take the other
  // branch and catch up from there.
  if (last_seen_ < 0) {
    // Only what happens from now on concerns this instance's sockets.
    PGresult* newest = PQexec(conn_, "SELECT coalesce(max(id), 0) FROM service_events");
    bool read = PQresultStatus(newest) == PGRES_TUPLES_OK && PQntuples(newest) == 1;
    if (read) last_seen_ = integer_of(PQgetvalue(newest, 0, 0));
    PQclear(newest);
    if (!read) {
      disconnect();
      return false;
    }
  } else {
    auto away = std::chrono::steady_clock::now() - lost_at_;
    // After 700 seconds away, rows from the first 100 may already be deleted, so reading alone
    // can't fill the gap. If the read then fails, lost_at_ stands and the next connect resyncs
    // again.
    if (away >= kKeptFor && handlers_.resync) handlers_.resync();
    if (!read_changes()) {
      disconnect();
      return false;
    }
  }
  log_event("hearing other instances' changes");
  return true;
}

void PostgresChangeRelay::disconnect() {
  if (!conn_) return;
  PQfinish(conn_);
  conn_ = nullptr;
  // Time away counts from the first loss, not from each failed retry.
  if (last_seen_ >= 0 && lost_at_ == std::chrono::steady_clock::time_point{})
    lost_at_ = std::chrono::steady_clock::now();
}

bool PostgresChangeRelay::read_changes() {
  for (;;) {
    std::string after = std::to_string(last_seen_);
    std::string limit = std::to_string(kRowsPerRead);
    const char* values[] = {after.c_str(), limit.c_str()};
    PGresult* rows = PQexecParams(conn_,
                                  "SELECT id, origin, kind, subject, detail FROM service_events "
                                  "WHERE id > $1 ORDER BY id LIMIT $2",
                                  2, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
      PQclear(rows);
      return false;
    }
    int count = PQntuples(rows);
    for (int row = 0; row < count; ++row) {
      last_seen_ = integer_of(PQgetvalue(rows, row, 0));
      if (integer_of(PQgetvalue(rows, row, 1)) == origin_) continue;
      Change change{static_cast<ChangeKind>(integer_of(PQgetvalue(rows, row, 2))),
                    integer_of(PQgetvalue(rows, row, 3)), PQgetvalue(rows, row, 4)};
      if (handlers_.change) handlers_.change(change);
    }
    PQclear(rows);
    lost_at_ = {};
    // A short page is the last: 1200 rows come as 500, 500 and 200. Exactly 500 rows cost one more
    // query, which finds none.
    if (count < kRowsPerRead) return true;
  }
}

void PostgresChangeRelay::send_typing() {
  std::vector<TypingNote> notes;
  {
    std::lock_guard guard(typing_mutex_);
    // Swapping empties the queue under a short lock, so callers of share_typing() don't wait for
    // the network. A failed send below drops the notes still left.
    notes.swap(typing_out_);
  }
  for (const auto& note : notes) {
    std::string payload =
        json{{"o", origin_}, {"u", note.user_id}, {"n", note.name}, {"a", note.active}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
    const char* values[] = {kTypingChannel, payload.c_str()};
    if (!command_ok(PQexecParams(conn_, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr,
                                 nullptr, 0)))
      return;
  }
}

void PostgresChangeRelay::take_notifications() {
  // Statements run here may queue notifications of their own: drain until
  // none is left.
  for (bool took = true; took && PQconsumeInput(conn_);) {
    took = false;
    bool changes = false;
    while (PGnotify* note = PQnotifies(conn_)) {
      took = true;
      if (std::strcmp(note->relname, kChangesChannel) == 0) {
        changes = true;
      } else if (std::strcmp(note->relname, kTypingChannel) == 0) {
        // Malformed JSON gives a discarded value instead of an exception, and is_object() then
        // turns it away. PostgreSQL also notifies the sender, hence the origin test.
        json typing = json::parse(note->extra, nullptr, false);
        if (typing.is_object() && typing.value("o", std::int64_t{0}) != origin_ && handlers_.typing)
          handlers_.typing(typing.value("u", std::int64_t{0}), typing.value("n", ""),
                           typing.value("a", false));
      }
      PQfreemem(note);
    }
    if (changes && !read_changes()) return;
  }
}

void PostgresChangeRelay::forget_old_changes() {
  auto now = std::chrono::steady_clock::now();
  if (now - last_forget_ < kForgetEvery) return;
  // Set before the DELETE, so a failed one waits for the next minute too. At unix time 10000, rows
  // created before 9400 go.
  last_forget_ = now;
  std::string before = std::to_string(unix_now() - kKeptFor.count());
  const char* values[] = {before.c_str()};
  (void)command_ok(PQexecParams(conn_, "DELETE FROM service_events WHERE created_at < $1", 1,
                                nullptr, values, nullptr, nullptr, 0));
}

void PostgresChangeRelay::wait_for_wake(std::chrono::milliseconds timeout) {
  // poll ignores a negative descriptor, so without a connection the wait ends by the eventfd or
  // the timeout. The socket is left unread for PQconsumeInput; the eventfd is read here, or the
  // next poll would return at once.
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {conn_ ? PQsocket(conn_) : -1, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t count = 0;
    (void)read(wake_fd_, &count, sizeof count);
  }
}

}  // namespace nivo::service
