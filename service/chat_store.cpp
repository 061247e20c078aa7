/*
 * Stores chat messages, their running total and each user's read mark in SQL. Public methods take
 * the database lock, or a transaction where the total must change together with the rows, and keep
 * it until they return, so their statements see one consistent state. The helpers that read a
 * message or touch the total take no lock and rely on their caller's. Removals hand back the
 * attachment paths of the deleted rows and leave the files themselves to the caller.
 */
#include "service/chat_store.h"

#include <algorithm>

#include "service/clock_text.h"

namespace nivo::service {
namespace {

// read_row() picks these columns by position, so the order here and the indexes there must change
// together.
constexpr const char* kMessageColumns =
    "id, user_id, name, body, created_at, edited, kind, image, poster, file_name";

ChatMessage read_row(const Statement& row) {
  return ChatMessage{row.integer(0),      row.integer(1), row.text(2), row.text(3), row.text(4),
                     row.integer(5) != 0, row.text(6),    row.text(7), row.text(8), row.text(9)};
}

// The count lives in a row of its own, changed in the transaction that
// adds or removes messages, so that every instance reads the same number
// and a poll never counts the whole table.
std::int64_t stored_total(Database& db) {
  Statement count(db, "SELECT total FROM chat_totals WHERE id = 1");
  return count.step() ? count.integer(0) : 0;
}

Status add_to_total(Database& db, std::int64_t change) {
  return Statement(db, "UPDATE chat_totals SET total = total + ?1 WHERE id = 1")
      .bind(1, change)
      .run();
}

}  // namespace

ChatStore::ChatStore(Database& db) : db_(db) {}

// Takes no lock: find() and edit() hold it already, and post() calls this inside its transaction.
std::optional<ChatMessage> ChatStore::read_message(std::int64_t id) {
  Statement query(db_,
                  std::string("SELECT ") + kMessageColumns + " FROM chat_messages WHERE id = ?1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_row(query);
}

std::optional<ChatMessage> ChatStore::find(std::int64_t id) {
  auto guard = db_.lock();
  return read_message(id);
}

std::optional<ChatMessage> ChatStore::post(const SessionUser& author, const NewMessage& m) {
  Transaction transaction(db_);
  Statement insert(db_,
                   "INSERT INTO chat_messages (user_id, name, body, created_at, kind, image, "
                   "poster, file_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id");
  insert.bind(1, author.id)
      .bind(2, author.name)
      .bind(3, m.body)
      .bind(4, iso_utc(unix_now()))
      .bind(5, m.kind)
      .bind(6, m.image)
      .bind(7, m.poster)
      .bind(8, m.file_name);
  // RETURNING delivers the new id as a row, so a step without a row means nothing was inserted.
  if (!insert.step()) return std::nullopt;
  std::int64_t id = insert.integer(0);
  if (!insert.run() || !add_to_total(db_, 1)) return std::nullopt;
  // Read back before the commit so that the caller gets the row as stored, including columns the
  // insert does not set, such as `edited`. Any failure up to here returns with the transaction
  // uncommitted, so neither message nor total is kept alone.
  auto stored = read_message(id);
  if (!stored || !transaction.commit()) return std::nullopt;
  return stored;
}

std::optional<ChatStore::Authorship> ChatStore::authorship(std::int64_t id) {
  auto guard = db_.lock();
  Statement owner(db_, "SELECT user_id, image FROM chat_messages WHERE id = ?1");
  owner.bind(1, id);
  if (!owner.step()) return std::nullopt;
  // The image column alone decides whether there is an attachment; a poster does not count.
  return Authorship{owner.integer(0), !owner.text(1).empty()};
}

std::variant<ChatMessage, ChatStore::EditError> ChatStore::edit(std::int64_t id,
                                                                const std::string& body) {
  auto guard = db_.lock();
  Statement update(db_, "UPDATE chat_messages SET body = ?1, edited = 1 WHERE id = ?2");
  if (!update.bind(1, body).bind(2, id).run()) return EditError::Failed;
  auto stored = read_message(id);
  // An UPDATE that matches no row is not an error in SQL, so a missing message shows up only when
  // it is read back.
  if (!stored) return EditError::NotFound;
  return *stored;
}

namespace {

// Expects image and poster as the first two columns of the query. A row with both gives two paths,
// a plain text message none.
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
  Transaction transaction(db_);
  Statement files(db_, "SELECT image, poster FROM chat_messages WHERE id = ?1");
  files.bind(1, id);
  // Collected before the DELETE, as the paths exist nowhere else once the row is gone.
  auto paths = attachment_paths(files);
  Statement drop(db_, "DELETE FROM chat_messages WHERE id = ?1");
  // Without the test for zero changes, deleting one id twice would lower a total of 5 to 3
  // although only one message went.
  if (!drop.bind(1, id).run() || drop.changes() == 0) return std::nullopt;
  if (!add_to_total(db_, -1) || !transaction.commit()) return std::nullopt;
  return paths;
}

std::vector<std::string> ChatStore::clear() {
  Transaction transaction(db_);
  Statement files(db_, "SELECT image, poster FROM chat_messages");
  auto paths = attachment_paths(files);
  // The total is set to 0 outright instead of being reduced by a count. If any step fails no paths
  // are returned, so the caller does not discard files that surviving messages still use.
  if (!Statement(db_, "DELETE FROM chat_messages").run() ||
      !Statement(db_, "UPDATE chat_totals SET total = 0 WHERE id = 1").run() ||
      !transaction.commit())
    return {};
  return paths;
}

std::vector<std::string> ChatStore::media_paths() {
  auto guard = db_.lock();
  Statement files(db_, "SELECT image, poster FROM chat_messages WHERE image != '' OR poster != ''");
  return attachment_paths(files);
}

std::optional<ChatStore::MediaOwner> ChatStore::media_owner(const std::string& path) {
  auto guard = db_.lock();
  // One bound path serves all three uses of ?1. A path found in the poster column is reported as a
  // poster, even if the same row also has it as its image.
  Statement query(
      db_,
      "SELECT kind, file_name, CASE WHEN poster = ?1 THEN 1 ELSE 0 END FROM chat_messages "
      "WHERE image = ?1 OR poster = ?1 LIMIT 1");
  query.bind(1, path);
  if (!query.step()) return std::nullopt;
  return MediaOwner{query.text(0), query.text(1), query.integer(2) != 0};
}

ChatPage ChatStore::list_after(std::int64_t after) {
  auto guard = db_.lock();
  ChatPage page;
  // Read under the same lock as the id window below, so that the two can be compared.
  page.total = stored_total(db_);
  {
    // The newest messages above `after`, read newest first and then reversed.
    Statement query(db_, std::string("SELECT ") + kMessageColumns +
                             " FROM chat_messages WHERE id > ?1 ORDER BY id DESC LIMIT ?2");
    // The limit keeps the newest rows, not those next to `after`. With ids 1 to 10, `after` 4 and
    // a limit of 3, the answer is 8, 9, 10, and 5 to 7 are left out.
    query.bind(1, after).bind(2, std::int64_t{kMaxAnswered});
    while (query.step())
      page.messages.push_back(read_row(query));
    std::reverse(page.messages.begin(), page.messages.end());
  }
  {
    Statement query(db_, "SELECT id FROM chat_messages ORDER BY id DESC LIMIT ?1");
    query.bind(1, std::int64_t{kPresentWindow});
    while (query.step())
      page.present.push_back(query.integer(0));
    // When the window does not reach every message, the floor marks where its knowledge ends. With
    // ids 1 to 10 and a window of 3, the lowest id present is 8 and the floor 7: an id above 7
    // missing from the list no longer exists, while nothing is said about 7 and below. This must
    // precede the reversal, because back() is the lowest id only while the order is descending.
    if (static_cast<std::int64_t>(page.present.size()) < page.total && !page.present.empty())
      page.floor = page.present.back() - 1;
    std::reverse(page.present.begin(), page.present.end());
  }
  return page;
}

void ChatStore::mark_read(std::int64_t user_id, std::int64_t last_read_id) {
  // With a mark of 40, a report of 35 leaves 40 in place; a first report inserts the row. The
  // outcome is dropped, so callers are not told of a failed write.
  auto guard = db_.lock();
  // The mark never moves back: a late report from an older tab keeps the newer one.
  (void)Statement(db_,
                  "INSERT INTO chat_reads (user_id, last_read_id) VALUES (?1, ?2) "
                  "ON CONFLICT (user_id) DO UPDATE SET last_read_id = "
                  "CASE WHEN excluded.last_read_id > chat_reads.last_read_id "
                  "THEN excluded.last_read_id ELSE chat_reads.last_read_id END")
      .bind(1, user_id)
      .bind(2, last_read_id)
      .run();
}

std::int64_t ChatStore::unread_count(std::int64_t user_id) {
  auto guard = db_.lock();
  // A user's own messages never count, and a user without a mark starts from 0. With a mark of 10
  // and messages 9, 11 and 12, of which 11 is the user's own, the answer is 1.
  Statement query(db_,
                  "SELECT COUNT(*) FROM chat_messages WHERE user_id != ?1 AND id > "
                  "coalesce((SELECT last_read_id FROM chat_reads WHERE user_id = ?1), 0)");
  query.bind(1, user_id);
  return query.step() ? query.integer(0) : 0;
}

std::int64_t ChatStore::total() {
  auto guard = db_.lock();
  return stored_total(db_);
}

}  // namespace nivo::service
