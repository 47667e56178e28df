/*
 * Copies what can be read of a damaged SQLite database into a new file and fills the gaps from a
 * backup. db_salvage recreates and fills the known tables first, then builds their indexes, closes
 * the damaged file and only then turns to the backup. Rows from both sources go through
 * db_copy_rows, whose INSERT OR IGNORE lets a row already in the target win over the backup's.
 * restore_lost_tables handles the tables that got no entry in the result. Failures of single
 * tables and indexes are logged and the work goes on with the next one.
 */
#include "db/salvage.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace {

// Each distance is used once per db_copy_rows call and is not given back after a good read, so one
// call survives at most six failures.
constexpr std::array<int64_t, 6> SKIP_DISTANCES{1, 10, 100, 1000, 10000, 100000};

// Must name each table that apply_schema creates. A table missing here is left out of the salvage
// with only a warning, and it is not reported in `lost` either.
constexpr std::array<const char*, 19> OWN_TABLES{
    "jobs", "queue_items", "printer_names", "db_meta", "file_settings", "file_notes", "job_artifacts",
    "unassigned_isi", "part_groups", "job_groups", "job_recipes", "hmi_log", "hmi_prints",
    "art_drops", "designer_docs", "designer_sends", "job_page_ink", "hmi_copies_seen",
    "hmi_copy_former_names"};

// Indexes whose names start with `idx_perf_` need no entry, since is_own_index accepts them by
// prefix.
constexpr std::array<const char*, 8> OWN_INDEXES{
    "idx_job_artifacts_job", "idx_job_artifacts_expected", "idx_jobs_adopted_path", "idx_part_groups_part",
    "idx_job_groups_group", "idx_job_recipes_job", "idx_hmi_prints_start", "idx_unassigned_isi_status"};

// One row of sqlite_master. For an index, `table` is the table it belongs to; for a table it
// equals `name`.
struct SchemaEntry {
  std::string kind, name, table, sql;
};

std::string column_list(const std::vector<std::string>& cols) {
  std::vector<std::string> q;
  for (const auto& c : cols) q.push_back(core::quote_ident(c));
  return util::join(q, ", ");
}

// Compares the start of the trimmed, upper-cased statement, so `create table jobs (...` passes for
// `CREATE TABLE` while `CREATE VIRTUAL TABLE ...` does not. Only 40 characters are kept, which
// means a longer prefix could never match.
bool starts_with_words(const std::string& sql, std::initializer_list<const char*> prefixes) {
  std::string head = util::to_upper(util::trim(sql).substr(0, 40));
  for (const char* p : prefixes)
    if (head.rfind(p, 0) == 0) return true;
  return false;
}

// The tables of our own that the salvage could not copy at all (their rows, or the table itself,
// unreadable): each comes back whole from the backup, with its indexes, and joins `result`. A
// salvage that copied no table at all restores nothing here: the whole backup is the better copy.
void restore_lost_tables(core::Connection& bak, core::Connection& dst, SalvageResult& result, const std::string& bak_name,
                         std::vector<std::string>& known) {
  if (result.empty()) return;
  std::vector<SchemaEntry> schema;
  try {
    auto st = bak.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'");
    while (st.step()) schema.push_back({st.get_text(0), st.get_text(1), st.get_text(2), st.get_text(3)});
  } catch (const core::DbError& e) {
    log::warning(std::string("Database salvage: the backup's schema is unreadable: ") + e.what());
    return;
  }
  const auto salvaged = [&](const std::string& table) {
    return std::any_of(result.begin(), result.end(), [&](const auto& r) { return r.first == table; });
  };
  std::vector<std::string> restored;
  for (const auto& e : schema) {
    if (e.kind != "table" || !is_own_table(e.name) || salvaged(e.name) || !starts_with_words(e.sql, {"CREATE TABLE"})) continue;
    // Also notes tables that the damaged schema never listed, so that one whose restore fails
    // below still ends up in `lost`.
    if (std::find(known.begin(), known.end(), e.name) == known.end()) known.push_back(e.name);
    try {
      // A table the salvage made but could not fill is made again from the backup's form.
      dst.prepare("DROP TABLE IF EXISTS " + core::quote_ident(e.name)).run();
      // sqlite_master stores the statement without IF NOT EXISTS, so running it on a table that is
      // still there would fail; hence the drop just before.
      dst.prepare(e.sql).run();
      const int64_t n = db_copy_rows(bak, dst, e.name, bak.table_columns(e.name));
      result.emplace_back(e.name, n);
      restored.push_back(e.name);
      log::warning("Database salvage: table " + e.name + " was lost; its " + std::to_string(n) + " row(s) came back from " + bak_name);
    } catch (const core::DbError& err) {
      log::error("Database salvage: table " + e.name + " was lost and not restored from " + bak_name + ": " + err.what());
    }
  }
  // Indexes come after the rows, and only for tables restored above. Those of the salvaged tables
  // were already handled by db_salvage.
  for (const auto& e : schema) {
    if (e.kind != "index" || !is_own_index(e.name) || std::find(restored.begin(), restored.end(), e.table) == restored.end() ||
        !starts_with_words(e.sql, {"CREATE INDEX", "CREATE UNIQUE INDEX"}))
      continue;
    try {
      dst.prepare(e.sql).run();
    } catch (const core::DbError& err) {
      log::warning("Database salvage: index " + e.name + " not rebuilt: " + err.what());
    }
  }
}

}  // namespace

bool is_own_table(const std::string& name) {
  return std::find_if(OWN_TABLES.begin(), OWN_TABLES.end(), [&](const char* t) { return name == t; }) !=
         OWN_TABLES.end();
}

bool is_own_index(const std::string& name) {
  if (name.rfind("idx_perf_", 0) == 0) return true;
  return std::find_if(OWN_INDEXES.begin(), OWN_INDEXES.end(), [&](const char* t) { return name == t; }) !=
         OWN_INDEXES.end();
}

// The same `cols` name the columns on both sides, so each must exist in both tables and the list
// must not be empty. The table also needs a rowid, because reading order and resuming rest on it.
int64_t db_copy_rows(core::Connection& src, core::Connection& dst, const std::string& table, const std::vector<std::string>& cols,
                     bool* read_failed) {
  const std::string t = core::quote_ident(table);
  const std::string c = column_list(cols);
  auto insert = dst.prepare("INSERT OR IGNORE INTO " + t + " (" + c + ") VALUES (" + core::placeholders(cols.size()) + ")");
  int64_t count = 0;
  std::optional<int64_t> resume;
  std::deque<int64_t> skips(SKIP_DISTANCES.begin(), SKIP_DISTANCES.end());

  // The highest rowid tells when a failure lies past the last row. If it cannot be read it stays
  // unset, and then only the list of skips ends the retries.
  std::optional<int64_t> max_rowid;
  try {
    auto v = src.scalar("SELECT max(rowid) FROM " + t);
    if (v && v->is_number_integer()) max_rowid = v->get<int64_t>();
  } catch (const core::DbError&) {
  }

  const int n = static_cast<int>(cols.size());
  // Each pass opens a new query behind the last position and runs until the rows end or an error
  // comes. The first pass has no lower bound, so negative rowids are read too.
  for (;;) {
    try {
      std::string sql = "SELECT rowid, " + c + " FROM " + t;
      if (resume) sql += " WHERE rowid > ?";
      sql += " ORDER BY rowid";
      auto rows = src.prepare(sql);
      if (resume) rows.bind(1, *resume);
      while (rows.step()) {
        insert.reset();
        // Result column 0 is the rowid, so the first wanted column is result column 1; bind
        // parameters also count from 1, which is why both indexes are i + 1.
        for (int i = 0; i < n; ++i) insert.bind_from(i + 1, rows, i + 1);
        insert.run();
        ++count;
        // Moved on only after the insert, so a retry begins right behind the last row that was
        // copied.
        resume = rows.get_int64(0);
      }
      return count;
    } catch (const core::DbError&) {
      if (read_failed) *read_failed = true;
      if (skips.empty() || (max_rowid && resume && *resume >= *max_rowid)) return count;
      // With rowid 41 copied last, the first failure resumes at rowid > 42 and gives up row 42. If
      // that fails at once, the next tries are > 52 and > 152. When nothing was read yet, counting
      // starts from 0.
      resume = resume.value_or(0) + skips.front();
      skips.pop_front();
    }
  }
}

SalvageResult db_salvage(const core::App& app, const std::filesystem::path& damaged, const std::filesystem::path& target,
                         const std::optional<std::filesystem::path>& backup, std::vector<std::string>* lost) {
  SalvageResult result;
  std::vector<std::string> known;  // the tables of our own that the files name
  core::Connection src(damaged, app.db.options(core::OpenOptions::existing()));
  core::Connection dst(target, app.db.options(core::OpenOptions::plain()));

  std::vector<SchemaEntry> schema;
  try {
    auto st = src.prepare(
        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'");
    while (st.step()) schema.push_back({st.get_text(0), st.get_text(1), st.get_text(2), st.get_text(3)});
  } catch (const core::DbError& e) {
    log::error(std::string("Database salvage: the schema itself is unreadable: ") + e.what());
    // Entries read before the error are dropped as well. With no tables copied the result stays
    // empty, and restore_lost_tables then leaves the backup alone.
    schema.clear();
  }

  for (const auto& e : schema) {
    if (e.kind != "table") continue;
    if (!is_own_table(e.name) || !starts_with_words(e.sql, {"CREATE TABLE"})) {
      log::warning("Database salvage: table " + e.name + " skipped: not part of the job database");
      continue;
    }
    // Noted before any attempt to copy, so a table that fails below can still be found as lost.
    known.push_back(e.name);
    try {
      // Runs outside the transaction that follows, so the empty table can remain in the target
      // when its copy fails.
      dst.prepare(e.sql).run();
      auto cols = src.table_columns(e.name);
      core::Transaction tx(dst, false);
      bool read_failed = false;
      int64_t n = db_copy_rows(src, dst, e.name, cols, &read_failed);
      tx.commit();
      // A table none of whose rows could be read is lost, not empty: the backup may bring it back.
      if (n == 0 && read_failed) log::error("Database salvage: table " + e.name + " skipped: none of its rows could be read");
      else result.emplace_back(e.name, n);
    } catch (const core::DbError& err) {
      log::error("Database salvage: table " + e.name + " skipped: " + err.what());
    }
  }

  // Built after the rows are in. An index that cannot be made, for example because its table was
  // not created, costs a warning and not the salvage.
  for (const auto& e : schema) {
    if (e.kind != "index" && e.kind != "trigger" && e.kind != "view") continue;
    if (e.kind != "index" || !is_own_index(e.name) || !is_own_table(e.table) ||
        !starts_with_words(e.sql, {"CREATE INDEX", "CREATE UNIQUE INDEX"})) {
      log::warning("Database salvage: " + e.kind + " " + e.name + " not rebuilt: not part of the job database");
      continue;
    }
    try {
      dst.prepare(e.sql).run();
    } catch (const core::DbError& err) {
      log::warning("Database salvage: " + e.kind + " " + e.name + " not rebuilt: " + err.what());
    }
  }
  src.close();

  if (backup && platform::exists(app.files(), *backup)) {
    core::Connection bak(*backup, app.db.options(core::OpenOptions::existing()));
    // One transaction spans the merge of all tables and the restore of lost ones; errors caught
    // for a single table do not stop the commit.
    core::Transaction tx(dst, false);
    const std::string bak_name = backup->filename().string();
    for (auto& [table, count] : result) {
      std::vector<std::string> bak_cols;
      bool has_pk = false;
      try {
        // A table that the backup does not have yields no rows here, so has_pk stays false and the
        // table is skipped.
        auto st = bak.prepare("SELECT name, pk FROM pragma_table_info(?)");
        st.bind(1, table);
        while (st.step()) {
          bak_cols.push_back(st.get_text(0));
          if (st.get_int64(1) != 0) has_pk = true;
        }
      } catch (const core::DbError&) {
        continue;
      }
      auto dst_cols = dst.table_columns(table);
      // Without a primary key INSERT OR IGNORE may have nothing to conflict with, and each row
      // present in both files would be stored twice.
      if (!has_pk) continue;
      // Only columns known to both files are copied; the target's remaining columns get their
      // defaults.
      std::vector<std::string> copy;
      for (const auto& c : dst_cols)
        if (std::find(bak_cols.begin(), bak_cols.end(), c) != bak_cols.end()) copy.push_back(c);
      if (copy.empty()) continue;
      const std::string count_sql = "SELECT count(*) FROM " + core::quote_ident(table);
      // Rows are counted before and after because db_copy_rows also counts ignored ones. With 100
      // rows salvaged and 120 in the backup, 95 of them shared, it returns 120 while `added` is
      // 25.
      int64_t before = dst.scalar(count_sql)->get<int64_t>();
      try {
        db_copy_rows(bak, dst, table, copy);
      } catch (const core::DbError& err) {
        log::warning("Database salvage: backup rows of " + table + " not merged: " + err.what());
      }
      int64_t added = dst.scalar(count_sql)->get<int64_t>() - before;
      log::warning("Database salvage: " + std::to_string(std::max<int64_t>(added, 0)) + " row(s) of " + table +
                   " came back from " + bak_name);
      if (added > 0) count += added;
    }
    // Has to follow the loop: it appends to `result`, which would invalidate the references the
    // loop holds.
    restore_lost_tables(bak, dst, result, bak_name, known);
    tx.commit();
  }
  // What is left of `known` after taking away the tables in `result`; a table restored from the
  // backup has an entry there by now.
  if (lost)
    for (const auto& table : known)
      if (std::none_of(result.begin(), result.end(), [&](const auto& r) { return r.first == table; })) lost->push_back(table);
  return result;
}

}  // namespace tollmark::db
