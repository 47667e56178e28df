/*
 * Renames one part in both the job database and the settings document, so that the two keep
 * agreeing on its name. The request is checked against the current parts under the settings lock,
 * then the database is changed and committed, then the settings are changed and saved. The two
 * stores share no transaction: if the settings step throws, the row ids noted during the database
 * step are used to put the old name back.
 */
#include <algorithm>
#include <mutex>
#include <set>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "core/connection.hpp"
#include "core/db_failed_write.hpp"
#include "isi/media_types.hpp"
#include "rip/presets/preset_routes.hpp"
#include "rip/presets/route_support.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::rip {

namespace {

constexpr size_t UNDO_CHUNK = 500;  // row ids per statement when a rename is undone

// One column of the job database that holds a part name (or a value derived from it).
struct NameColumn {
  const char* table;
  const char* column;
  const char* prefix;  // "media:" for printer-folder ids
};
// Both the rename and its undo work from this table, so a column left out of it would keep the old
// name. Renaming "Vinyl" to "Film" turns `category` "Vinyl" into "Film" and `adopted_folder_id`
// "media:Vinyl" into "media:Film".
constexpr NameColumn NAME_COLUMNS[] = {
    {"jobs", "category", ""},
    {"jobs", "adopted_folder_id", "media:"},
    {"queue_items", "category", ""},
    {"unassigned_isi", "sent_to", ""},
    {"part_groups", "part", ""},
};

struct ColumnChange {
  // Points into NAME_COLUMNS, which has static storage, so it stays valid after rename_in_db
  // returns.
  const NameColumn* col;
  std::vector<int64_t> rowids;
};

// Renames in the database and commits; returns what changed (for an undo) and the job count.
std::vector<ColumnChange> rename_in_db(core::Connection& conn, const std::string& from, const std::string& to,
                                       int64_t& moved_jobs) {
  std::vector<ColumnChange> changes;
  core::Transaction tx(conn);
  for (const auto& c : NAME_COLUMNS) {
    // A skipped table gets no entry in `changes`, so the undo leaves it alone too.
    if (!conn.table_exists(c.table)) continue;
    std::string old_value = std::string(c.prefix) + from;
    std::string new_value = std::string(c.prefix) + to;
    std::string table = core::quote_ident(c.table), column = core::quote_ident(c.column);
    ColumnChange change{&c, {}};
    // The row ids must be read before the UPDATE: afterwards the renamed rows look the same as
    // rows that held the new name already.
    for (const auto& row : conn.query("SELECT rowid AS r FROM " + table + " WHERE " + column + " = ?", {old_value}))
      change.rowids.push_back(row["r"].get<int64_t>());
    int64_t n = conn.execute("UPDATE " + table + " SET " + column + " = ? WHERE " + column + " = ?",
                             {new_value, old_value});
    // Counts jobs by `category` alone, so a job whose `adopted_folder_id` changes as well is not
    // counted twice.
    if (std::string(c.table) == "jobs" && std::string(c.column) == "category") moved_jobs = n;
    changes.push_back(std::move(change));
  }
  tx.commit();
  return changes;
}

// Restores by row id, not by the new name, so rows that carried the new name before the rename
// keep it. One transaction covers every column, so a failure part way does not leave some restored
// and others not.
void undo_in_db(core::Connection& conn, const std::vector<ColumnChange>& changes, const std::string& from) {
  core::Transaction tx(conn);
  for (const auto& ch : changes) {
    std::string old_value = std::string(ch.col->prefix) + from;
    std::string sql_head = "UPDATE " + core::quote_ident(ch.col->table) + " SET " + core::quote_ident(ch.col->column) +
                           " = ? WHERE rowid IN (";
    // 1,200 row ids make three statements, with 500, 500 and 200 ids. Each binds the old value as
    // one more parameter, ahead of the ids because its mark comes first.
    for (size_t i = 0; i < ch.rowids.size(); i += UNDO_CHUNK) {
      size_t end = std::min(ch.rowids.size(), i + UNDO_CHUNK);
      std::vector<core::Value> params{old_value};
      std::string marks;
      for (size_t k = i; k < end; ++k) {
        marks += k == i ? "?" : ",?";
        params.emplace_back(ch.rowids[k]);
      }
      conn.execute(sql_head + marks + ")", params);
    }
  }
  tx.commit();
}

void rename_key_in_place(Json& doc, const char* key, const std::string& from, const std::string& to) {
  if (!doc.contains(key) || !doc[key].is_object() || !doc[key].contains(from)) return;
  Json rebuilt = Json::object();
  // If the object already has the key `to`, both entries land on it and the one visited later
  // wins.
  for (auto it = doc[key].begin(); it != doc[key].end(); ++it) rebuilt[it.key() == from ? to : it.key()] = it.value();
  doc[key] = std::move(rebuilt);
}

void rename_in_list(Json& doc, const char* key, const std::string& from, const std::string& to) {
  Json list = util::get_or(doc, key, Json::array());
  // Unlike rename_key_in_place, this writes the key back in any case: an absent or wrongly typed
  // list becomes an empty array.
  if (!list.is_array()) list = Json::array();
  for (auto& v : list)
    if (v == Json(from)) v = to;
  doc[key] = std::move(list);
}

void rename_in_settings(Json& doc, const std::string& from, const std::string& to) {
  if (doc.contains("presets") && doc["presets"].is_array()) {
    for (auto& rec : doc["presets"]) {
      if (!rec.is_object()) continue;
      auto a = isi::preset_assignments(rec);
      std::replace(a.begin(), a.end(), from, to);
      isi::set_preset_assignments(rec, a);
    }
  }
  rename_in_list(doc, "tab_order", from, to);
  for (const char* key : {"media_printer_folders", "media_rotations", "media_colors", "scan_code_part_map"})
    rename_key_in_place(doc, key, from, to);
  rename_in_list(doc, "pinned_parts", from, to);
}

// The rename's own failure answer (the general 500 reply would not say that nothing changed).
core::Response failed(core::App& app, const core::Request& req) {
  return core::Response::json(Json{{"error", translate(app, "dash_failed_rename_tab", &req)}, {"code", "not_saved"}}, 500);
}

core::Response rename_tab(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  const std::string from = util::trim(isi::value_text(util::get_or(body, "old")));
  const std::string to = util::trim(isi::value_text(util::get_or(body, "new")));
  if (from.empty() || to.empty()) throw core::HttpError(400, "err_old_new_names_required");
  // An unchanged name skips this check, so an existing part whose name the rules refuse still gets
  // the plain ok below.
  if (from != to)
    if (std::string key = isi::part_name_refusal(to); !key.empty()) throw core::HttpError(400, key, "", Json{{"max", isi::PART_NAME_MAX}});

  // The settings lock is held for the whole rename, so no other change interleaves with it.
  std::unique_lock lk(app.settings.mutex());
  const std::set<std::string> parts = isi::media_type_names(app.settings.snapshot());
  // A part another device renamed or removed meanwhile is not there to rename.
  if (!parts.count(from)) throw core::HttpError(404, "err_part_not_found", "part_not_found", Json{{"name", from}});
  // Comes after the lookup, so renaming an unknown part to itself answers 404, not ok.
  if (from == to) return core::Response::json(Json{{"ok", true}, {"moved_jobs", 0}});
  const std::string to_lower = util::unicode_lower(to);
  for (const auto& name : parts) {
    // The part itself is left out of the comparison, so "vinyl" can become "Vinyl". With another
    // part called "Film", the new name "FILM" is refused with 409.
    if (name != from && util::unicode_lower(name) == to_lower) {
      std::string msg = core::fill(translate(app, "err_media_name_in_use", &req), Json{{"name", name}});
      throw core::HttpError(409, msg, "name_in_use");
    }
  }
  core::Connection conn = app.db.connect();
  int64_t moved = 0;
  std::vector<ColumnChange> changes;
  const std::string quoted = "'" + from + "' -> '" + to + "'";
  try {
    // Once this returns the change is committed, so a later failure needs undo_in_db.
    changes = rename_in_db(conn, from, to, moved);
  } catch (const std::exception& e) {
    log::error("rename_tab " + quoted + " failed, rolled back: " + e.what());
    if (core::is_told_db_error(e)) throw;  // told as the failed write it is
    return failed(app, req);
  }
  try {
    core::change_and_save_settings(app, [&](Json& doc) { rename_in_settings(doc, from, to); });
  } catch (const std::exception& e) {
    // The undo has its own try so that its failure is logged without replacing the save error.
    // That inner handler has ended by the time of the `throw;` below, which therefore rethrows the
    // save error.
    try {
      undo_in_db(conn, changes, from);
    } catch (const std::exception& undo_error) {
      log::error("rename_tab " + quoted + ": database not restored: " + undo_error.what());
    }
    log::error("rename_tab " + quoted + " failed, rolled back: " + e.what());
    // A full disk is told as such; any other failure as this rename's own.
    if (const auto* refused = dynamic_cast<const core::HttpError*>(&e); refused && refused->status == 507) throw;
    return failed(app, req);
  }
  log::info("Renamed part " + quoted + "; moved " + std::to_string(moved) + " job(s)");
  return core::Response::json(Json{{"ok", true}, {"moved_jobs", moved}});
}

}  // namespace

void register_rename_route(core::App& app, core::HandlerMap& h) {
  // The handler keeps a reference to `app`, so the App must outlive the handler map.
  h["rename_tab"] = [&app](core::Request& r) { return rename_tab(app, r); };
}

}  // namespace tollmark::rip
