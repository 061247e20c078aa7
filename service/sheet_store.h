#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "pages/page_bundle.h"
#include "service/database.h"
#include "service/sheet_draft.h"

namespace nivo::service {

struct SheetListItem {
  std::string id;
  std::string label;
  std::string group;
  std::string route;
};

// A sheet file with the group it belongs to.
struct StoredSheet {
  ordered_json sheet;
  std::string group;
};

struct SavedSheet {
  StoredSheet stored;
  std::string warning;  // saved, but the events could not follow the table
};

enum class SheetError {
  NotFound,
  // A sheet stays in its day group.
  GroupChanged,
  // The exit number has characters that cannot name a file.
  BadExit,
  // The day group already has a sheet for the exit.
  ExitTaken,
  // The files could not follow; the change was rolled back.
  NotPublished,
  Failed,
};

// The timetable sheets: kept in the database, taken from the shipped pages
// on the first start, and published as the site's data/ files after every
// change so the site and the programs updating from it get them.
class SheetStore {
 public:
  SheetStore(Database& db, std::filesystem::path published_dir);

  // Takes the catalog and sheets of `bundle` when the database has none yet.
  Status seed(const PageBundle& bundle);

  std::vector<SheetListItem> list();
  std::optional<StoredSheet> find(const std::string& id);
  // Creates the sheet (draft without id) or replaces it whole, then publishes.
  std::variant<SavedSheet, SheetError> save(const SheetDraft& draft);
  std::optional<SheetError> remove(const std::string& id);
  // Writes the files again as the database has them: at a start, and when
  // another instance changed the sheets.
  void republish();

 private:
  struct Entry {
    std::string id;
    std::string group;
    std::string file;
    std::string label;
    ordered_json sheet;
  };
  std::optional<std::vector<Entry>> entries();
  std::optional<ordered_json> catalog_head();
  Status write_entry(const Entry& entry, std::int64_t position);
  // Writes every published document aside; on success the caller commits,
  // then moves them into place with finish_publish().
  Status stage_publish(const std::vector<Entry>& entries, const ordered_json& head);
  Status finish_publish(const std::vector<Entry>& entries);
  Status publish_then_commit(const std::vector<Entry>& entries, Transaction& transaction);
  void republish_stored();

  Database& db_;
  std::filesystem::path published_dir_;
  std::filesystem::path staging_dir_;
  std::mutex change_mutex_;  // one change and its publishing at a time
};

}  // namespace nivo::service
