// A table of the program's database lost while the program is down (a tool of the PC's that
// dropped it, a disk that lost its pages). The program is stopped and started once, so that its
// start backs the database up, then stopped at once again and one of its tables dropped: one that
// holds rows and holds what that backup holds of it, so that every row of it can come back. The
// next start brings the table back with every row it held and tells the operator in a data
// notice; the rest of the day's checks go on from there (what the other tables held is theirs to
// judge).
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "core/connection.hpp"
#include "day.hpp"
#include "hmi/copy_order.hpp"
#include "hmi/copy_renames.hpp"
#include "hmi/print_log.hpp"
#include "util/json.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;

namespace {

constexpr const char* DB_FILE = "tollmark_jobs.db";
constexpr const char* DB_BACKUP = "tollmark_jobs.db.premigration.bak";
// The notices a repair of the database leaves.
constexpr const char* REPAIR_NOTICES[] = {"db_recovered", "db_restored"};

// Every table of a database file (SQLite's own left out) with the dump of each of its rows.
using Rows = std::multiset<std::string>;
std::map<std::string, Rows> table_rows(const fs::path& file) {
  core::Connection db = read_database(file);
  std::map<std::string, Rows> out;
  for (const auto& t : db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const std::string table = util::get_text(t, "name");
    Rows& rows = out[table];
    for (const auto& row : db.query("SELECT * FROM " + core::quote_ident(table))) rows.insert(row_text(row));
  }
  return out;
}

// The key of a row's dump: its first column's value (each table's id), so that a row the program
// updated after its start is still the row it was.
std::set<std::string> keys_of(const fs::path& file, const std::string& table) {
  core::Connection db = read_database(file);
  std::set<std::string> keys;
  if (!db.table_exists(table)) return keys;
  auto st = db.prepare("SELECT * FROM " + core::quote_ident(table));
  while (st.step()) keys.insert(st.get_text(0));
  return keys;
}

// The prints the print-log import's waiting list names in `db` (empty when it has none).
std::vector<int64_t> waiting_prints(core::Connection& db) {
  const auto listed = db.query_one("SELECT value FROM db_meta WHERE key = ?", {hmi::PRINT_LOG_LINK_PENDING});
  const Json ids = listed ? Json::parse(util::get_text(*listed, "value"), nullptr, false) : Json::array();
  std::vector<int64_t> out;
  for (const auto& id : ids.is_array() ? ids : Json::array())
    if (id.is_number_integer()) out.push_back(id.get<int64_t>());
  return out;
}

// Whether each of `prints` is linked to its job in `file` now, or no longer there: the import ends
// its waiting list then.
bool all_linked(const fs::path& file, const std::vector<int64_t>& prints) {
  core::Connection db = read_database(file);
  for (int64_t id : prints) {
    const auto print = db.query_one("SELECT job_id FROM hmi_prints WHERE start_record_id = ?", {id});
    if (print && !util::truthy((*print)["job_id"])) return false;
  }
  return true;
}

// The rows a table's own rule lets the program drop after its start: the print-log import's note of
// a copy, and the copy's former names, go once its copy is gone, and a backup may hold those of
// copies gone since, which the next import drops; its list of prints waiting for their jobs (and
// the runs that read them) goes once each of them is linked.
std::set<std::string> dropped_by_rule(const fs::path& file, const std::string& table, const std::vector<std::string>& keys,
                                      const std::vector<int64_t>& waiting_at_loss) {
  std::set<std::string> out;
  if (table == "db_meta") {
    const std::set<std::string> waiting{hmi::PRINT_LOG_LINK_PENDING, hmi::PRINT_LOG_LINK_PENDING_RUNS};
    if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return waiting.count(k) > 0; }) &&
        all_linked(file, waiting_at_loss))
      out = waiting;
    return out;
  }
  if (table != hmi::COPIES_SEEN_TABLE && table != hmi::COPY_FORMER_NAMES_TABLE) return out;
  core::Connection db = read_database(file);
  std::set<std::string> live;
  auto st = db.prepare(hmi::live_copy_keys_sql());
  while (st.step()) live.insert(st.get_text(0));
  for (const auto& key : keys)
    if (!live.count(key)) out.insert(key);
  return out;
}

// The repair notices listed: id -> the file each names.
std::map<std::string, std::string> repair_notices(const Json& listed) {
  std::map<std::string, std::string> out;
  for (const auto& n : listed.value("notices", Json::array()))
    for (const char* kind : REPAIR_NOTICES)
      if (n.is_object() && util::get_text(n, "kind") == kind) out[util::get_text(n, "id")] = util::get_text(n, "file");
  return out;
}

}  // namespace

void Day::lost_table(const Step& s) {
  restart();  // its start backs the database up
  if (violation_ || !up_) return;
  const Reply listed = call("GET", "/api/data-notices");
  if (!check(listed.status == 200, "the data notices are listed", "GET /api/data-notices answers 200; got " + std::to_string(listed.status)))
    return;
  const auto told_before = repair_notices(reply_json(listed.body));
  const fs::path db = line_.program() / DB_FILE;
  std::string table;
  std::set<std::string> keys;
  std::vector<int64_t> waiting;  // the prints waiting for their jobs when db_meta was lost
  std::string unread;
  restart([&] {
    try {
      const auto now = table_rows(db);
      const auto backed = table_rows(line_.program() / DB_BACKUP);
      std::vector<std::string> candidates;
      for (const auto& [name, rows] : now)
        if (!rows.empty() && backed.count(name) && backed.at(name) == rows) candidates.push_back(name);
      if (candidates.empty()) return;
      table = candidates[(s.pick >> 8) % candidates.size()];
      keys = keys_of(db, table);
      core::Connection rw(db, core::OpenOptions::existing());
      if (table == "db_meta") waiting = waiting_prints(rw);
      rw.execute("DROP TABLE " + core::quote_ident(table));
    } catch (const std::exception& e) {
      unread = e.what();
      table.clear();
    }
  });
  record_.fault(table.empty() ? "lost table: none dropped (" + (unread.empty() ? "no table held only what the start backed up" : unread) + ")"
                              : "lost table: " + table);
  if (violation_ || !up_ || table.empty()) return;
  std::set<std::string> back;
  try {
    back = keys_of(db, table);
  } catch (const std::exception& e) {
    check(false, "a lost table is brought back", "the database reads after the start with " + table + " lost: " + e.what());
    return;
  }
  std::vector<std::string> missing;
  std::set_difference(keys.begin(), keys.end(), back.begin(), back.end(), std::back_inserter(missing));
  try {
    const auto dropped = dropped_by_rule(db, table, missing, waiting);
    std::erase_if(missing, [&](const std::string& k) { return dropped.count(k) > 0; });
  } catch (const std::exception& e) {
    check(false, "a lost table is brought back", "the database reads after the start with " + table + " lost: " + e.what());
    return;
  }
  if (!check(missing.empty(), "a lost table is brought back",
             "every row of the table " + table + " (" + std::to_string(keys.size()) + ") is there after the start that found it gone; " +
                 std::to_string(missing.size()) + " missing, the first " + (missing.empty() ? "" : missing.front())))
    return;
  const Reply after = call("GET", "/api/data-notices");
  const auto told = repair_notices(reply_json(after.body));
  std::string file;  // the file the new notice names
  bool told_now = false;
  for (const auto& [id, named] : told)
    if (!told_before.count(id)) told_now = true, file = named;
  if (!check(after.status == 200 && told_now, "a lost table is told where the operator looks",
             "a data notice of the database's repair (" + std::string(REPAIR_NOTICES[0]) + " or " + REPAIR_NOTICES[1] +
                 ") is listed after the start that found " + table + " gone; GET /api/data-notices answered " + std::to_string(after.status) +
                 ": " + after.body.substr(0, 300)))
    return;
  // The damaged file the repair kept is there under the name its notice gives, a name no earlier
  // repair's notice gives (a repair of the same second keeps its file beside the other's).
  const bool shared = std::any_of(told.begin(), told.end(), [&](const auto& n) { return told_before.count(n.first) && n.second == file; });
  std::error_code ec;
  const bool kept = !file.empty() && fs::is_regular_file(line_.program() / file, ec);
  check(kept && !shared, "a repair keeps each damaged file under a name of its own",
        "the repair after " + table + " was lost keeps the damaged file as \"" + file + "\" in the program folder" +
            (kept ? "" : " (no file there)") + (shared ? ", a name an earlier repair's notice gives too" : ""));
}

}  // namespace tollmark::shopday
