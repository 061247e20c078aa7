/*
 * Keeps the sheets in the database and mirrors them as JSON files in the published directory. save
 * and remove both read all entries, change them in memory, stage the files that differ, write the
 * database inside a transaction, move the files into place and then commit. If moving or
 * committing fails, the transaction ends uncommitted and republish_stored rebuilds the files from
 * the database. change_mutex_ is held for the whole of a change, so changes run one after another.
 * seed fills the tables from the page bundle when there is no catalog yet.
 */
#include "service/sheet_store.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "service/json_input.h"
#include "service/service_log.h"
#include "service/sheet_events.h"

namespace nivo::service {
namespace {

namespace fs = std::filesystem;

// finish_publish clears unlisted files from these directories only, so the list has to match the
// groups that read_sheet_draft accepts.
constexpr const char* kGroups[] = {"weekdays", "weekends"};

std::string text_of(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_note_sheet(const ordered_json& sheet) {
  auto it = sheet.find("note");
  return it != sheet.end() && it->is_boolean() && it->get<bool>();
}

bool is_route13(const std::string& route) {
  return trim(route) == "13";
}

bool is_lm2(const std::string& route) {
  return !is_route13(route) && route.find('2') != std::string::npos;
}

// "group/name.json" with a Latin name: nothing else is ever written.
bool is_sheet_file(const std::string& file, const std::string& group) {
  if (!file.starts_with(group + "/") || !file.ends_with(".json")) return false;
  // The 6 is the slash plus ".json": "weekdays/904n.json" has 18 characters, and 18 - 8 - 6 leaves
  // the 4 of "904n". is_sheet_id then rules out further slashes and dots, so the file stays in its
  // group's directory.
  std::string name = file.substr(group.size() + 1, file.size() - group.size() - 6);
  return is_sheet_id(name);
}

// Exit numbers in ids and file names: Cyrillic letters spelled in Latin.
std::optional<std::string> latin_exit(const std::string& exit) {
  static const std::map<char32_t, const char*> letters = {
      {U'а', "a"},  {U'б', "b"},  {U'в', "v"},   {U'г', "g"}, {U'д', "d"}, {U'е', "e"},
      {U'ё', "e"},  {U'ж', "zh"}, {U'з', "z"},   {U'и', "i"}, {U'й', "y"}, {U'к', "k"},
      {U'л', "l"},  {U'м', "m"},  {U'н', "n"},   {U'о', "o"}, {U'п', "p"}, {U'р', "r"},
      {U'с', "s"},  {U'т', "t"},  {U'у', "u"},   {U'ф', "f"}, {U'х', "h"}, {U'ц', "c"},
      {U'ч', "ch"}, {U'ш', "sh"}, {U'щ', "sch"}, {U'ъ', ""},  {U'ы', "y"}, {U'ь', ""},
      {U'э', "e"},  {U'ю', "yu"}, {U'я', "ya"}};
  std::string latin;
  // Walks the UTF-8 bytes: ASCII letters and digits take one byte, Cyrillic letters two. "904Н"
  // gives "904n"; a space, a hyphen or any other character makes the whole exit unusable.
  for (std::size_t i = 0; i < exit.size();) {
    auto c = static_cast<unsigned char>(exit[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      latin += static_cast<char>(c);
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      latin += static_cast<char>(c - 'A' + 'a');
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < exit.size()) {
      // Joins five bits of the first byte with six of the second: 0xD0 0x9D gives 0x41D, "Н".
      // Capitals А to Я lie a fixed distance below the small letters, but Ё is outside that range
      // and is mapped by itself.
      char32_t code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(exit[i + 1]) & 0x3F);
      if (code >= U'А' && code <= U'Я') code += U'а' - U'А';
      if (code == U'Ё') code = U'ё';
      auto it = letters.find(code);
      if (it == letters.end()) return std::nullopt;
      latin += it->second;
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  // Signs spelled as nothing, such as "ь", can leave an empty result, which could not serve as a
  // file name.
  if (latin.empty()) return std::nullopt;
  return latin;
}

// Three digits starting with 9, alone or followed by "p": "904" and "904p" match, "904n" and
// "9041" do not. The size is tested before the characters are indexed.
bool is_relief_exit(const std::string& latin) {
  return latin.size() >= 3 && latin[0] == '9' &&
         std::isdigit(static_cast<unsigned char>(latin[1])) &&
         std::isdigit(static_cast<unsigned char>(latin[2])) &&
         (latin.size() == 3 || latin.substr(3) == "p");
}

// Both staging and the comparison with published files use this text, so a change of format here
// would make every file count as changed.
std::string document_text(const ordered_json& value) {
  return value.dump(2) + "\n";
}

// None means the file could not be opened. stage_publish then finds a difference and writes the
// file.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Status write_text_file(const fs::path& path, const std::string& text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail("cannot create " + path.parent_path().string() + ": " + error.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test, because buffered bytes may fail to reach the disk only at this point.
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return Done{};
}

// The label follows the exit number, so renumbering a sheet renames it in the catalog. Note sheets
// keep the label they have.
std::string label_for(const ordered_json& sheet, const std::string& old_label) {
  if (is_note_sheet(sheet)) return old_label;
  return "Выход " + text_of(sheet, "exit");
}

SheetError publish_failed(const Status& why) {
  log_event("sheet change not published, rolled back: " + why.error());
  return SheetError::NotPublished;
}

}  // namespace

// The staging directory stands beside the published one, "site" and "site-staging" for example, so
// that finish_publish can normally move files by rename within one file system. Its path is built
// from published_dir_, which must be initialized first.
SheetStore::SheetStore(Database& db, fs::path published_dir)
    : db_(db),
      published_dir_(std::move(published_dir)),
      staging_dir_(published_dir_.parent_path() /
                   (published_dir_.filename().string() + "-staging")) {}

Status SheetStore::seed(const PageBundle& bundle) {
  std::lock_guard change(change_mutex_);
  Transaction transaction(db_);
  // The catalog row, not the number of sheets, tells whether seeding was done. Sheets removed by
  // an editor therefore do not come back at the next start, even when none are left.
  if (Statement(db_, "SELECT 1 FROM sheet_catalog").step()) return Done{};

  const std::string_view* index_bytes = find_bundle_file(bundle, "data/index.json");
  if (!index_bytes) return fail("the pages have no data/index.json");
  // With exceptions switched off, broken JSON gives a discarded value, which is not an object, so
  // the test below covers it too.
  ordered_json index = ordered_json::parse(*index_bytes, nullptr, false);
  if (!index.is_object() || !index.contains("schedules") || !index["schedules"].is_array())
    return fail("data/index.json of the pages has no schedules");

  std::int64_t position = 0;
  for (const auto& item : index["schedules"]) {
    Entry entry{text_of(item, "id"),
                text_of(item, "group"),
                text_of(item, "file"),
                text_of(item, "label"),
                {}};
    // A missing id or file was read as an empty text and is refused here along with malformed
    // ones.
    if (!is_sheet_id(entry.id) || !is_sheet_file(entry.file, entry.group))
      return fail("data/index.json of the pages lists a bad sheet " + item.dump());
    const std::string_view* bytes = find_bundle_file(bundle, "data/" + entry.file);
    if (!bytes) return fail("the pages have no data/" + entry.file);
    entry.sheet = ordered_json::parse(*bytes, nullptr, false);
    if (!entry.sheet.is_object()) return fail("data/" + entry.file + " is not a JSON object");
    // A return from inside the loop skips the commit, so the bundle is seeded whole or not at all.
    // Positions follow the order of the index.
    if (auto written = write_entry(entry, position++); !written) return written;
  }
  // The list is rebuilt from the sheets at each publish; only the other keys of the index, such as
  // defaultId, are kept as the head.
  index.erase("schedules");
  Statement head(db_, "INSERT INTO sheet_catalog (id, head) VALUES (1, ?1)");
  if (auto inserted = head.bind(1, index.dump()).run(); !inserted) return inserted;
  return transaction.commit();
}

Status SheetStore::write_entry(const Entry& entry, std::int64_t position) {
  // On conflict, group_id and file are left as they are: a stored sheet never moves to another
  // file.
  Statement upsert(db_,
                   "INSERT INTO sheets (id, position, group_id, file, label, body) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (id) DO UPDATE SET "
                   "position = excluded.position, label = excluded.label, body = excluded.body");
  return upsert.bind(1, entry.id)
      .bind(2, position)
      .bind(3, entry.group)
      .bind(4, entry.file)
      .bind(5, entry.label)
      .bind(6, entry.sheet.dump())
      .run();
}

// None when the database could not be read: publishing an empty catalog
// from a failed read would take every sheet off the site.
std::optional<std::vector<SheetStore::Entry>> SheetStore::entries() {
  auto guard = db_.lock();
  Statement query(db_, "SELECT id, group_id, file, label, body FROM sheets ORDER BY position");
  std::vector<Entry> result;
  while (query.step()) {
    result.push_back(Entry{query.text(0), query.text(1), query.text(2), query.text(3),
                           ordered_json::parse(query.text(4), nullptr, false)});
  }
  // step() returns false both at the end and on an error, and only failed() tells them apart.
  if (query.failed()) return std::nullopt;
  return result;
}

// None means a failed read, as in entries(). A missing row or a head that is not an object gives
// an empty object, with which publishing can go on.
std::optional<ordered_json> SheetStore::catalog_head() {
  auto guard = db_.lock();
  Statement query(db_, "SELECT head FROM sheet_catalog WHERE id = 1");
  bool found = query.step();
  if (query.failed()) return std::nullopt;
  ordered_json head = found ? ordered_json::parse(query.text(0), nullptr, false) : ordered_json();
  return head.is_object() ? head : ordered_json::object();
}

std::vector<SheetListItem> SheetStore::list() {
  std::vector<SheetListItem> items;
  // A failed read shows as an empty list here, since nothing is published from it. value_or
  // returns the vector by value, so it lives as long as the loop.
  for (const auto& entry : entries().value_or(std::vector<Entry>{}))
    items.push_back({entry.id, entry.label, entry.group, text_of(entry.sheet, "route")});
  return items;
}

std::optional<StoredSheet> SheetStore::find(const std::string& id) {
  auto guard = db_.lock();
  Statement query(db_, "SELECT group_id, body FROM sheets WHERE id = ?1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return StoredSheet{ordered_json::parse(query.text(1), nullptr, false), query.text(0)};
}

std::variant<SavedSheet, SheetError> SheetStore::save(const SheetDraft& draft) {
  // Held from the first read to the last file move. Otherwise two changes could each publish from
  // a list that lacks the other's.
  std::lock_guard change(change_mutex_);
  auto read = entries();
  auto stored_head = catalog_head();
  if (!read || !stored_head) return SheetError::Failed;
  std::vector<Entry>& all = *read;
  Entry* entry = nullptr;
  if (draft.id) {
    auto it =
        std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.id == *draft.id; });
    if (it == all.end()) return SheetError::NotFound;
    // The group is part of both the id and the file path, so a stored sheet cannot change it.
    if (it->group != draft.group) return SheetError::GroupChanged;
    entry = &*it;
    // Overwrites only the fields that were sent; other keys of the stored sheet, such as "relief",
    // survive the edit.
    for (const auto& [key, value] : draft.fields.items())
      entry->sheet[key] = value;
  } else {
    const std::string route = text_of(draft.fields, "route");
    auto latin = latin_exit(text_of(draft.fields, "exit"));
    if (!latin) return SheetError::BadExit;
    // Exit "7" gives "r13-7" on route 13 and "7" elsewhere, so the two do not collide.
    std::string base = (is_route13(route) ? "r13-" : "") + *latin;
    auto taken = [&](const std::string& name) {
      // The group is part of the compared id, so the same exit may exist for weekdays and for
      // weekends.
      return std::any_of(all.begin(), all.end(),
                         [&](const Entry& e) { return e.id == draft.group + "-" + name; });
    };
    // One exit number can run on both line routes: the ЛМ-2 sheet gets its own name.
    if (taken(base) && is_lm2(route)) base += "-lm2";
    // Tests the name that is left after the suffix: a second ЛМ-2 sheet for one exit finds "-lm2"
    // taken as well and is refused.
    if (taken(base)) return SheetError::ExitTaken;
    const std::string id = draft.group + "-" + base;
    // Keys are added in the order the file will show them, and header fields that were not sent
    // become empty texts.
    ordered_json sheet = ordered_json::object();
    sheet["id"] = id;
    for (const char* key : {"exit", "route", "depot", "dayType", "validFrom"})
      sheet[key] = draft.fields.value(key, "");
    // derive_sheet_events reads this flag to choose how each part ends. It is set only when a
    // sheet is created.
    if (!is_route13(route) && is_relief_exit(*latin)) sheet["relief"] = true;
    // Copied as JSON values, not as texts, because these two may be lists.
    for (const char* key : {"startTime", "endTime"})
      sheet[key] = draft.fields.contains(key) ? draft.fields[key] : ordered_json("");
    sheet["startPoint"] = draft.fields.value("startPoint", "");
    sheet["table"] = draft.fields["table"];
    sheet["events"] = ordered_json::array();
    // A new sheet goes after the last one of its day group.
    auto after = std::find_if(all.rbegin(), all.rend(),
                              [&](const Entry& e) { return e.group == draft.group; });
    // base() of a reverse iterator points just past the element found: with two weekday sheets
    // followed by a weekend one, a new weekday sheet goes in at index 2. The first sheet of a
    // group goes to the end.
    auto at = after == all.rend() ? all.end() : after.base();
    // Inserting may reallocate the vector, so `entry` is taken from the iterator that insert
    // returns.
    entry = &*all.insert(
        at, Entry{id, draft.group, draft.group + "/" + base + ".json", "", std::move(sheet)});
  }

  std::string warning;
  // Derived from the merged sheet, after the fields are in place. A table that gives no timeline
  // does not stop the save: the earlier events stay and the editor gets a warning.
  DerivedEvents derived = derive_sheet_events(entry->sheet);
  if (derived.ok()) {
    entry->sheet["events"] = std::move(derived.events);
  } else {
    warning = "Сохранено, но движение на карте осталось прежним: " + derived.problem + ".";
    if (!entry->sheet.contains("events")) entry->sheet["events"] = ordered_json::array();
  }
  entry->label = label_for(entry->sheet, entry->label);

  const ordered_json& head = *stored_head;
  // Done before the transaction opens, so a file that cannot be written leaves both the database
  // and the published files untouched.
  if (auto staged = stage_publish(all, head); !staged) return publish_failed(staged);
  Status published = Done{};
  {
    Transaction transaction(db_);
    // An insertion shifts all later sheets, so every position is written again, but only the
    // changed sheet has its body rewritten. Comparing addresses works because the vector does not
    // change after `entry` is set.
    for (std::size_t i = 0; i < all.size(); ++i) {
      Status written = Done{};
      if (&all[i] == entry) {
        written = write_entry(all[i], static_cast<std::int64_t>(i));
      } else {
        written = Statement(db_, "UPDATE sheets SET position = ?1 WHERE id = ?2")
                      .bind(1, static_cast<std::int64_t>(i))
                      .bind(2, all[i].id)
                      .run();
      }
      // Leaving here drops the transaction without a commit. The staged files stay behind until
      // the next stage_publish clears them.
      if (!written) return SheetError::Failed;
    }
    published = publish_then_commit(all, transaction);
  }
  // The block above has closed the transaction by now, so republish_stored reads the database as
  // it was before the change.
  if (!published) {
    republish_stored();
    return publish_failed(published);
  }
  return SavedSheet{StoredSheet{entry->sheet, entry->group}, warning};
}

std::optional<SheetError> SheetStore::remove(const std::string& id) {
  std::lock_guard change(change_mutex_);
  auto read = entries();
  auto stored_head = catalog_head();
  if (!read || !stored_head) return SheetError::Failed;
  std::vector<Entry>& all = *read;
  auto it = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.id == id; });
  if (it == all.end()) return SheetError::NotFound;
  // The remaining positions keep a gap, which does no harm because they are used only for sorting.
  all.erase(it);
  ordered_json head = *stored_head;
  // The default must name an existing sheet: it passes to the first one left, or becomes empty
  // when none is.
  if (text_of(head, "defaultId") == id) head["defaultId"] = all.empty() ? "" : all.front().id;
  if (auto staged = stage_publish(all, head); !staged) return publish_failed(staged);
  Status published = Done{};
  {
    Transaction transaction(db_);
    Status dropped = Statement(db_, "DELETE FROM sheets WHERE id = ?1").bind(1, id).run();
    Status updated = Statement(db_, "UPDATE sheet_catalog SET head = ?1 WHERE id = 1")
                         .bind(1, head.dump())
                         .run();
    // The sheet and the head have to change together; if either statement fails, neither is
    // committed.
    if (!dropped || !updated) return SheetError::Failed;
    published = publish_then_commit(all, transaction);
  }
  if (!published) {
    republish_stored();
    return publish_failed(published);
  }
  return std::nullopt;
}

// The files go into place before the change commits: when they cannot, the
// caller's transaction rolls back and republish_stored() puts the files back
// as the database has them, so "nothing changed" holds and a retry creates no
// second sheet.
Status SheetStore::publish_then_commit(const std::vector<Entry>& all, Transaction& transaction) {
  if (auto published = finish_publish(all); !published) return published;
  // A failed commit is returned just like a failed file move, so the callers restore the files in
  // both cases.
  return transaction.commit();
}

void SheetStore::republish() {
  std::lock_guard change(change_mutex_);
  // The lock is taken here and not in republish_stored, because save and remove call that one
  // while they already hold it.
  republish_stored();
}

void SheetStore::republish_stored() {
  auto stored = entries();
  auto head = catalog_head();
  if (!stored || !head) {
    log_event("sheets not republished: the database could not be read");
    return;
  }
  // Files are moved only when all of them could be staged; otherwise the published ones stay as
  // they are.
  if (stage_publish(*stored, *head)) (void)finish_publish(*stored);
}

Status SheetStore::stage_publish(const std::vector<Entry>& all, const ordered_json& head) {
  std::error_code error;
  // Leftovers of an unfinished change must go first, or finish_publish would move them into place
  // with the new files.
  fs::remove_all(staging_dir_, error);
  ordered_json index = head;
  index["schedules"] = ordered_json::array();
  std::vector<std::pair<std::string, std::string>> documents;
  for (const auto& entry : all) {
    index["schedules"].push_back(ordered_json{{"id", entry.id},
                                              {"group", entry.group},
                                              {"exit", text_of(entry.sheet, "exit")},
                                              {"file", entry.file},
                                              {"label", entry.label}});
    documents.emplace_back("data/" + entry.file, document_text(entry.sheet));
  }
  documents.emplace_back("data/index.json", document_text(index));
  for (const auto& [path, text] : documents) {
    // Unchanged files stay as they are, so the site's manifest moves only
    // with a real change.
    if (read_text_file(published_dir_ / path) == text) continue;
    // Staged files keep their path below the staging directory, which is how finish_publish knows
    // where each one belongs.
    if (auto written = write_text_file(staging_dir_ / path, text); !written) {
      // A partial set is removed, so it cannot be published later.
      fs::remove_all(staging_dir_, error);
      return written;
    }
  }
  return Done{};
}

Status SheetStore::finish_publish(const std::vector<Entry>& all) {
  // Sheet files first: the catalog never names a file that is not there yet.
  std::error_code error;
  std::vector<std::string> staged;
  // The paths are collected before any move, so the directory is not changed while it is being
  // walked. When nothing differed there is no staging directory; the iterator then reports an
  // error, which is taken as an empty list.
  for (fs::recursive_directory_iterator it(staging_dir_, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file())
      staged.push_back(it->path().lexically_relative(staging_dir_).generic_string());
  }
  std::stable_partition(staged.begin(), staged.end(),
                        [](const std::string& path) { return path != "data/index.json"; });
  Status result = Done{};
  for (const auto& path : staged) {
    fs::create_directories((published_dir_ / path).parent_path(), error);
    // rename replaces a file that already has this name, so an updated sheet needs no separate
    // delete.
    if (!error) fs::rename(staging_dir_ / path, published_dir_ / path, error);
    // Stopping here keeps the catalog, moved last, from naming a file that is not there.
    if (error) {
      result = fail("cannot publish " + path + ": " + error.message());
      break;
    }
  }
  fs::remove_all(staging_dir_, error);
  // After a failure the unlisted files are kept, because the catalog still in place may name them.
  if (!result) return result;

  // Built from the same directory path as the iterator below, so that the paths compare equal.
  std::set<fs::path> listed;
  for (const auto& entry : all)
    listed.insert(published_dir_ / "data" / entry.file);
  // Removes the files of deleted sheets once the new catalog is in place. An error here ends the
  // walk of that group but does not fail the publish, since the catalog no longer names those
  // files.
  for (const char* group : kGroups) {
    for (fs::directory_iterator it(published_dir_ / "data" / group, error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".json" && !listed.contains(it->path()))
        fs::remove(it->path(), error);
    }
  }
  return result;
}

}  // namespace nivo::service
