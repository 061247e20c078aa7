/*
 * Reads and writes plans and shift tabs through one shared Database, with the SQL written out in
 * each method. Each method takes the database lock before it builds its Statement and holds it
 * until it returns, so the statement is also destroyed under the lock. Saves are upserts, so
 * repeating one leaves a single row, and they report failure as false.
 */
#include "service/plan_store.h"

namespace nivo::service {

std::optional<std::string> PlanStore::plan(std::int64_t user_id) {
  auto guard = db_.lock();
  Statement query(db_, "SELECT plan FROM plans WHERE user_id = ?1");
  query.bind(1, user_id);
  if (!query.step()) return std::nullopt;
  return query.text(0);
}

bool PlanStore::save_plan(std::int64_t user_id, const std::string& plan) {
  auto guard = db_.lock();
  // ON CONFLICT (user_id) needs a unique index on that column; PostgreSQL rejects the statement
  // without one.
  return Statement(db_,
                   "INSERT INTO plans (user_id, plan) VALUES (?1, ?2) "
                   "ON CONFLICT (user_id) DO UPDATE SET plan = excluded.plan")
      .bind(1, user_id)
      .bind(2, plan)
      .run()
      .ok();
}

std::vector<ShiftTab> PlanStore::shift_tabs(const std::string& since) {
  auto guard = db_.lock();
  Statement query(db_,
                  "SELECT sheet_id, shift, day, tab FROM shift_tabs WHERE day >= ?1 "
                  "ORDER BY day, sheet_id, shift");
  query.bind(1, since);
  std::vector<ShiftTab> tabs;
  while (query.step())
    tabs.push_back({query.text(0), query.integer(1), query.text(2), query.text(3)});
  return tabs;
}

bool PlanStore::save_shift_tab(const ShiftTab& entry) {
  auto guard = db_.lock();
  // An empty tab takes the row out instead of storing a blank, so shift_tabs() doesn't list it.
  if (entry.tab.empty()) {
    return Statement(db_, "DELETE FROM shift_tabs WHERE sheet_id = ?1 AND shift = ?2 AND day = ?3")
        .bind(1, entry.sheet_id)
        .bind(2, entry.shift)
        .bind(3, entry.day)
        .run()
        .ok();
  }
  return Statement(db_,
                   "INSERT INTO shift_tabs (sheet_id, shift, day, tab) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT (sheet_id, shift, day) DO UPDATE SET tab = excluded.tab")
      .bind(1, entry.sheet_id)
      .bind(2, entry.shift)
      .bind(3, entry.day)
      .bind(4, entry.tab)
      .run()
      .ok();
}

}  // namespace nivo::service
