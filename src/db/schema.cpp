// Tables, indexes and migrations of the job database.
#include "db/schema.hpp"

#include <array>

#include "core/app.hpp"
#include "db/db_checks.hpp"
#include "db/perf_indexes.hpp"
#include "db/printer_names.hpp"
#include "isi/isi_naming.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::db {

namespace {

// IF NOT EXISTS leaves an existing table exactly as it is, so a column added only here never
// reaches older databases; it needs an entry in COLUMN_MIGRATIONS as well. The reverse is allowed:
// `status`, `error_message` and the `adopted` columns, among others, are not listed here and reach
// even a new table through the migrations.
constexpr const char* CREATE_JOBS = R"(CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, filename TEXT NOT NULL, preset_name TEXT, category TEXT,
  resolution TEXT, destination TEXT, output_path TEXT, source_path TEXT DEFAULT '', optimized INTEGER DEFAULT 0,
  adjustment_mm REAL DEFAULT 0, width_in REAL, height_in REAL, width_mm REAL, height_mm REAL,
  pages INTEGER DEFAULT 1, isi_parsed INTEGER DEFAULT 0, isi_image_name TEXT, isi_media_name TEXT,
  isi_hdpi REAL, isi_vdpi REAL, isi_hdots INTEGER, isi_vdots INTEGER,
  ink_black_ml REAL DEFAULT 0, ink_cyan_ml REAL DEFAULT 0, ink_magenta_ml REAL DEFAULT 0,
  ink_yellow_ml REAL DEFAULT 0, ink_white_ml REAL DEFAULT 0, ink_clear_ml REAL DEFAULT 0,
  ink_primer_ml REAL DEFAULT 0, ink_total_ml REAL DEFAULT 0,
  ink_black_corrected REAL DEFAULT 0, ink_cyan_corrected REAL DEFAULT 0, ink_magenta_corrected REAL DEFAULT 0,
  ink_yellow_corrected REAL DEFAULT 0, ink_white_corrected REAL DEFAULT 0, ink_clear_corrected REAL DEFAULT 0,
  ink_primer_corrected REAL DEFAULT 0, ink_total_corrected REAL DEFAULT 0,
  max_drop_sizes TEXT DEFAULT '{}', opportunity INTEGER DEFAULT 2, mask_white INTEGER DEFAULT 1,
  mask_varnish INTEGER DEFAULT 1, notes TEXT DEFAULT '', isi_path TEXT DEFAULT '', original_path TEXT DEFAULT '',
  primer_enable INTEGER DEFAULT NULL, glass_cure_mode INTEGER DEFAULT NULL, print_gap_mm REAL DEFAULT NULL,
  lamp_pin1_pct REAL DEFAULT NULL, lamp_pin2_pct REAL DEFAULT NULL, lamp_pin3_pct REAL DEFAULT NULL,
  final_cure_scale REAL DEFAULT NULL, artwork_y_offset_mm REAL DEFAULT NULL, pin3_offset_mm REAL DEFAULT NULL,
  split_page_count INTEGER DEFAULT 1, split_output_paths TEXT DEFAULT '', split_isi_paths TEXT DEFAULT '',
  split_isi_received INTEGER DEFAULT 0, rip_token TEXT DEFAULT '', rip_snapshot_paths TEXT DEFAULT '',
  scan_code TEXT DEFAULT ''))";

// AUTOINCREMENT keeps the id of a deleted item from being given to a later one. The columns from
// `stage` to `customer` are repeated in COLUMN_MIGRATIONS for tables made before them.
constexpr const char* CREATE_QUEUE_ITEMS = R"(CREATE TABLE IF NOT EXISTS queue_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT, sort_order REAL NOT NULL DEFAULT 0, queue_date TEXT NOT NULL DEFAULT '',
  filename TEXT NOT NULL, source_path TEXT NOT NULL, preset_id TEXT NOT NULL, preset_name TEXT DEFAULT '',
  category TEXT DEFAULT '', quantity INTEGER DEFAULT 1, notes TEXT DEFAULT '', status TEXT DEFAULT 'planned',
  stage TEXT DEFAULT '', done_count INTEGER DEFAULT 0, due_date TEXT DEFAULT '', recipe TEXT DEFAULT '',
  versions TEXT DEFAULT '', customer TEXT DEFAULT '', job_id TEXT DEFAULT '', created_at TEXT DEFAULT '',
  sent_at TEXT DEFAULT '', done_at TEXT DEFAULT ''))";

constexpr const char* CREATE_PRINTER_NAMES =
    "CREATE TABLE IF NOT EXISTS printer_names (name TEXT PRIMARY KEY, first_seen TEXT NOT NULL)";
// Key and value pairs about the database itself. apply_schema keeps two here: the mark that the
// opportunity change was done, and the time from which the publish queue counts its rows.
constexpr const char* CREATE_DB_META =
    "CREATE TABLE IF NOT EXISTS db_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')";
// This form must stay in step with the table that rebuild_file_table_with_folder_key makes, or new
// and rebuilt databases would differ. The key columns are NOT NULL because SQLite otherwise
// accepts NULL in such a key and treats each one as distinct.
constexpr const char* CREATE_FILE_SETTINGS = R"(CREATE TABLE IF NOT EXISTS file_settings (
  folder TEXT NOT NULL DEFAULT '', part_name TEXT NOT NULL, filename TEXT NOT NULL,
  settings TEXT NOT NULL DEFAULT '{}', updated_at TEXT NOT NULL, PRIMARY KEY (folder, part_name, filename)))";
constexpr const char* CREATE_FILE_NOTES = R"(CREATE TABLE IF NOT EXISTS file_notes (
  folder TEXT NOT NULL DEFAULT '', part_name TEXT NOT NULL, filename TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL, PRIMARY KEY (folder, part_name, filename)))";
// `content_sha256` is not part of this text; apply_schema adds it right after, on new and old
// tables alike.
constexpr const char* CREATE_JOB_ARTIFACTS = R"(CREATE TABLE IF NOT EXISTS job_artifacts (
  id TEXT PRIMARY KEY, job_id TEXT NOT NULL, role TEXT NOT NULL, page_num INTEGER DEFAULT 1,
  expected_name TEXT DEFAULT '', expected_base TEXT DEFAULT '', actual_path TEXT DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  first_seen_at TEXT DEFAULT '', ready_at TEXT DEFAULT '', copied_at TEXT DEFAULT '', error TEXT DEFAULT '',
  meta_json TEXT DEFAULT '{}'))";
// The columns `kind`, `job_id`, `page_num` and `in_place` are added by apply_schema after the
// table is made.
constexpr const char* CREATE_UNASSIGNED_ISI = R"(CREATE TABLE IF NOT EXISTS unassigned_isi (
  id TEXT PRIMARY KEY, path TEXT NOT NULL, name TEXT NOT NULL, size_bytes INTEGER DEFAULT 0,
  width_in REAL DEFAULT 0, height_in REAL DEFAULT 0, resolution TEXT DEFAULT '', ink_json TEXT DEFAULT '{}',
  ink_state TEXT DEFAULT '', file_mtime REAL DEFAULT 0, arrived_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'unassigned', sent_to TEXT DEFAULT '', sent_path TEXT DEFAULT '',
  sent_job_id TEXT DEFAULT '', sent_at TEXT DEFAULT ''))";
constexpr const char* CREATE_PART_GROUPS = R"(CREATE TABLE IF NOT EXISTS part_groups (
  id TEXT PRIMARY KEY, part TEXT NOT NULL, name TEXT NOT NULL, seq INTEGER NOT NULL, created_at TEXT NOT NULL))";
// With job_id as the key, a job belongs to at most one group.
constexpr const char* CREATE_JOB_GROUPS =
    "CREATE TABLE IF NOT EXISTS job_groups (job_id TEXT PRIMARY KEY, group_id TEXT NOT NULL)";
// job_id is not unique here, so one job can have several recorded recipes; the growing id keeps
// them in the order they were inserted.
constexpr const char* CREATE_JOB_RECIPES = R"(CREATE TABLE IF NOT EXISTS job_recipes (
  id INTEGER PRIMARY KEY AUTOINCREMENT, job_id TEXT NOT NULL, recorded_at TEXT NOT NULL, reason TEXT NOT NULL,
  source TEXT NOT NULL, file TEXT DEFAULT '', values_json TEXT NOT NULL))";
// record_id is the rowid itself, so a second row with the same record number conflicts instead of
// being stored twice.
constexpr const char* CREATE_HMI_LOG = R"(CREATE TABLE IF NOT EXISTS hmi_log (
  record_id INTEGER PRIMARY KEY, time_utc TEXT NOT NULL, event_id INTEGER, pid INTEGER, text TEXT))";
// UNIQUE on start_record_id allows one print row per start record, so repeated imports of the same
// start cannot add a second one.
constexpr const char* CREATE_HMI_PRINTS = R"(CREATE TABLE IF NOT EXISTS hmi_prints (
  id INTEGER PRIMARY KEY AUTOINCREMENT, start_record_id INTEGER NOT NULL UNIQUE, cycle_record_id INTEGER,
  start_utc TEXT NOT NULL, duration_s REAL, isi_name TEXT, passes INTEGER, r_speed REAL, image_height REAL,
  max_zd_speed REAL, stop_reason TEXT, ended TEXT, queue INTEGER DEFAULT 0, pid INTEGER, cache_bytes INTEGER,
  cache_hash TEXT, print_mode TEXT, cacher_id TEXT, job_id TEXT, part TEXT, hmi_part TEXT,
  recipe_snapshot_id INTEGER))";
// The copies the print log's import has seen, each with the run that first saw it (the order prints
// are linked by): made here with the others, so the import's first look writes only what it notes.
constexpr const char* CREATE_HMI_COPIES_SEEN =
    "CREATE TABLE IF NOT EXISTS hmi_copies_seen (key TEXT PRIMARY KEY, run INTEGER NOT NULL DEFAULT 0)";
// The names printer copies had before their jobs were renamed (hmi/copy_renames), keyed as above.
constexpr const char* CREATE_HMI_COPY_FORMER_NAMES =
    "CREATE TABLE IF NOT EXISTS hmi_copy_former_names (key TEXT NOT NULL, path TEXT NOT NULL, job_id TEXT NOT NULL, "
    "artifact_id TEXT, renamed_at TEXT NOT NULL, after_run INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (key, path))";

// The art-drop inbox's, the designer's and the pages' ink of split jobs: made here with the others,
// so a first read of them never writes.
constexpr const char* CREATE_ART_DROPS =
    "CREATE TABLE IF NOT EXISTS art_drops ( id TEXT PRIMARY KEY, device TEXT NOT NULL, name TEXT NOT NULL, "
    "library_path TEXT NOT NULL, sha256 TEXT NOT NULL, size_bytes INTEGER, dropped_at REAL NOT NULL, "
    "UNIQUE (device, sha256))";
constexpr const char* CREATE_DESIGNER_DOCS =
    "CREATE TABLE IF NOT EXISTS designer_docs ("
    "id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', part_id TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, revision INTEGER NOT NULL DEFAULT 1, "
    "versions INTEGER NOT NULL DEFAULT 0, lock_device TEXT, lock_label TEXT, lock_since REAL, lock_seen REAL)";
constexpr const char* CREATE_DESIGNER_SENDS =
    "CREATE TABLE IF NOT EXISTS designer_sends ( id TEXT PRIMARY KEY, doc_id TEXT NOT NULL, version INTEGER NOT NULL, "
    "name TEXT NOT NULL, part TEXT NOT NULL, library_path TEXT NOT NULL, sha256 TEXT NOT NULL, size_bytes INTEGER, "
    "sent_at REAL NOT NULL, device TEXT)";
// One row per page of a job; the pair of job and page is the key, so a second plain insert for the
// same page conflicts.
constexpr const char* CREATE_JOB_PAGE_INK =
    "CREATE TABLE IF NOT EXISTS job_page_ink (job_id TEXT NOT NULL, page_num INTEGER NOT NULL, "
    "path TEXT NOT NULL DEFAULT '', raw_json TEXT NOT NULL DEFAULT '{}', corrected_json TEXT NOT NULL DEFAULT '{}', "
    "PRIMARY KEY (job_id, page_num))";

// The three parts are pasted into an ALTER TABLE statement as they stand, so they must be valid
// SQL without quoting.
struct ColumnMigration {
  const char* table;
  const char* column;
  const char* decl;
};

// Applied in order on each start. SQLite's ADD COLUMN takes neither PRIMARY KEY nor UNIQUE, and a
// NOT NULL column would need a default that is not NULL. The array size must match the number of
// entries: a larger one would leave null pointers at the end, from which apply_schema would build
// its statement.
constexpr std::array<ColumnMigration, 54> COLUMN_MIGRATIONS{{
    {"jobs", "ink_black_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_cyan_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_magenta_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_yellow_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_white_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_clear_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_total_corrected", "REAL DEFAULT 0"},
    {"jobs", "max_drop_sizes", "TEXT DEFAULT '{}'"},
    {"jobs", "opportunity", "INTEGER DEFAULT 2"},
    {"jobs", "mask_white", "INTEGER DEFAULT 1"},
    {"jobs", "mask_varnish", "INTEGER DEFAULT 1"},
    {"jobs", "source_path", "TEXT DEFAULT ''"},
    {"jobs", "original_path", "TEXT DEFAULT ''"},
    {"jobs", "original_size", "INTEGER DEFAULT NULL"},
    {"jobs", "primer_enable", "INTEGER DEFAULT NULL"},
    {"jobs", "glass_cure_mode", "INTEGER DEFAULT NULL"},
    {"jobs", "print_gap_mm", "REAL DEFAULT NULL"},
    {"jobs", "lamp_pin1_pct", "REAL DEFAULT NULL"},
    {"jobs", "lamp_pin2_pct", "REAL DEFAULT NULL"},
    {"jobs", "lamp_pin3_pct", "REAL DEFAULT NULL"},
    {"jobs", "final_cure_scale", "REAL DEFAULT NULL"},
    {"jobs", "artwork_y_offset_mm", "REAL DEFAULT NULL"},
    {"jobs", "isi_path", "TEXT DEFAULT ''"},
    {"jobs", "ink_primer_ml", "REAL DEFAULT 0"},
    {"jobs", "ink_primer_corrected", "REAL DEFAULT 0"},
    {"jobs", "pin3_offset_mm", "REAL DEFAULT NULL"},
    {"jobs", "status", "TEXT DEFAULT 'ok'"},
    {"jobs", "error_message", "TEXT DEFAULT ''"},
    {"jobs", "split_page_count", "INTEGER DEFAULT 1"},
    {"jobs", "split_output_paths", "TEXT DEFAULT ''"},
    {"jobs", "split_isi_paths", "TEXT DEFAULT ''"},
    {"jobs", "split_isi_received", "INTEGER DEFAULT 0"},
    {"jobs", "rip_token", "TEXT DEFAULT ''"},
    {"jobs", "rip_snapshot_paths", "TEXT DEFAULT ''"},
    {"jobs", "scan_code", "TEXT DEFAULT ''"},
    {"queue_items", "stage", "TEXT DEFAULT ''"},
    {"queue_items", "done_count", "INTEGER DEFAULT 0"},
    {"queue_items", "due_date", "TEXT DEFAULT ''"},
    {"queue_items", "recipe", "TEXT DEFAULT ''"},
    {"queue_items", "versions", "TEXT DEFAULT ''"},
    {"queue_items", "customer", "TEXT DEFAULT ''"},
    {"jobs", "ink_light_cyan_ml", "REAL DEFAULT 0"},
    {"jobs", "ink_light_cyan_corrected", "REAL DEFAULT 0"},
    {"jobs", "ink_light_magenta_ml", "REAL DEFAULT 0"},
    {"jobs", "ink_light_magenta_corrected", "REAL DEFAULT 0"},
    {"jobs", "removed_at", "TEXT DEFAULT NULL"},
    {"jobs", "files_deleted_at", "TEXT DEFAULT NULL"},
    {"jobs", "adopted", "INTEGER DEFAULT 0"},
    {"jobs", "adopted_path", "TEXT DEFAULT ''"},
    {"jobs", "adopted_folder_id", "TEXT DEFAULT ''"},
    {"jobs", "adopted_mtime", "REAL DEFAULT 0"},
    {"jobs", "adopted_size", "INTEGER DEFAULT 0"},
    {"jobs", "adopted_state", "TEXT DEFAULT ''"},
    {"jobs", "adopted_ink_state", "TEXT DEFAULT ''"},
}};

// Compares names exactly, with regard to case, although SQLite itself treats `Printer` and
// `printer` as the same column.
bool has_column(core::Connection& conn, const std::string& table, const std::string& column) {
  for (const auto& c : conn.table_columns(table))
    if (c == column) return true;
  return false;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so the column is looked up first. Only the table
// name is quoted; `column` and `decl` must be literals from the code.
void add_column_if_missing(core::Connection& conn, const std::string& table, const std::string& column,
                           const std::string& decl) {
  if (!has_column(conn, table, column))
    conn.exec("ALTER TABLE " + core::quote_ident(table) + " ADD COLUMN " + column + " " + decl);
}

// "Operational" errors in SQLite's sense: the statement could not run, as opposed to a damaged file
// or a misuse of the library.
bool operational(const core::DbError& e) { return !e.corrupt() && e.code() != 21 /* SQLITE_MISUSE */; }

// A missing row or a value that is not an integer counts as 0.
int64_t count_of(core::Connection& conn, std::string_view sql, const std::vector<core::Value>& params = {}) {
  auto v = conn.scalar(sql, params);
  return v && v->is_number_integer() ? v->get<int64_t>() : 0;
}

}  // namespace

core::Connection get_db(core::App& app) { return app.db.connect(); }

std::string now_ts() { return util::now_local(); }

// Text form of a JSON value for a text column: null becomes empty, a string is taken without
// quotes, and anything else is written as JSON, so the number 5 gives `5` and a list gives its
// JSON text.
std::string column_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return util::py_dumps(v);
}

// Accepts a list as it is, or a string holding the JSON text of one. Objects, numbers and null
// give an empty list, so callers can loop over the result without a check.
Json json_list(const Json& value) {
  if (value.is_array()) return value;
  if (value.is_string()) return json_list(std::string_view(value.get_ref<const std::string&>()));
  return Json::array();
}

// Unwraps one level only: `["a"]` gives a list of one, while text that parses to a string gives an
// empty list even if that string contains a list.
Json json_list(std::string_view text) {
  if (text.empty()) return Json::array();
  auto parsed = util::lenient_parse(text);
  if (parsed && parsed->is_array()) return *parsed;
  return Json::array();
}

// Gives an older table the key (folder, part_name, filename). SQLite cannot change a primary key
// with ALTER TABLE, so the rows move to a new table that then takes the old name. Returns without
// a change when no columns are found or `folder` is already there, which makes it harmless to call
// on each start. It opens no transaction; init_db's covers the steps.
void rebuild_file_table_with_folder_key(core::Connection& conn, const std::string& table,
                                        const std::string& payload_column) {
  auto cols = conn.table_columns(table);
  if (cols.empty()) return;
  for (const auto& c : cols)
    if (c == "folder") return;
  const std::string v2 = table + "_v2";
  const std::string qt = core::quote_ident(table);
  const std::string qv2 = core::quote_ident(v2);
  const std::string qp = core::quote_ident(payload_column);
  // A rebuild cut off before its rename leaves the new table behind; start that rebuild afresh.
  conn.exec("DROP TABLE IF EXISTS " + qv2);
  // Must equal the defaults in CREATE_FILE_SETTINGS and CREATE_FILE_NOTES, since a rebuilt table
  // is not touched by those statements.
  const char* payload_default = payload_column == "settings" ? "'{}'" : "''";
  conn.exec("CREATE TABLE " + qv2 + " (folder TEXT NOT NULL DEFAULT '', part_name TEXT NOT NULL, " +
            "filename TEXT NOT NULL, " + qp + " TEXT NOT NULL DEFAULT " + payload_default +
            ", updated_at TEXT NOT NULL, PRIMARY KEY (folder, part_name, filename))");
  // Rows from before the folder column get the empty folder, which is also the column's default.
  int64_t n = conn.execute("INSERT INTO " + qv2 + " (folder, part_name, filename, " + qp +
                           ", updated_at) SELECT '', part_name, filename, " + qp + ", updated_at FROM " + qt);
  // The old table goes only after its rows are copied, and it has to go before the rename because
  // the name must be free.
  conn.exec("DROP TABLE " + qt);
  conn.exec("ALTER TABLE " + qv2 + " RENAME TO " + qt);
  log::info("Rebuilt " + table + " with a (folder, part_name, filename) key: " + std::to_string(n) +
            " row(s) migrated");
}

// Brings a new or older database to the current form and can be run again on each start. The order
// matters: tables come before the columns added to them, columns before the indexes and updates
// that use them. It neither begins nor commits a transaction, so the caller decides whether the
// whole is kept. `host_name` fills the printer column of old jobs, while `printer_name` is
// recorded as this printer's own name.
void apply_schema(core::Connection& conn, const std::string& host_name, const std::string& printer_name) {
  // These two come first because the migrations below alter exactly these tables.
  conn.exec(CREATE_JOBS);
  conn.exec(CREATE_QUEUE_ITEMS);

  for (const auto& m : COLUMN_MIGRATIONS) {
    std::string stmt = std::string("ALTER TABLE ") + m.table + " ADD COLUMN " + m.column + " " + m.decl;
    try {
      // On an up-to-date database each of these statements fails with a duplicate column, which is
      // the normal case and is passed over.
      conn.exec(stmt);
    } catch (const core::DbError& e) {
      std::string text = e.what();
      // Told apart by its text because SQLite reports a duplicate column with the same general
      // error code as many other mistakes.
      if (text.find("duplicate column name") != std::string::npos) continue;
      // A damaged file or misuse of the library stops the start; other errors are logged and the
      // next column is tried.
      if (!operational(e)) throw;
      log::error("Migration failed: " + stmt + " -> " + text);
    }
  }

  // Kept out of the migration list because the new column has to be filled at the same time. The
  // update runs only when the column is added, so printer names stored later are not overwritten.
  if (!has_column(conn, "jobs", "printer")) {
    conn.exec("ALTER TABLE jobs ADD COLUMN printer TEXT DEFAULT ''");
    conn.execute("UPDATE jobs SET printer = ?", {host_name});
  }

  // Must be asked before the CREATE, after which the table exists in any case and the names in old
  // jobs would never be collected.
  bool had_printer_names = conn.table_exists("printer_names");
  conn.exec(CREATE_PRINTER_NAMES);
  if (!had_printer_names) {
    // Takes one row per printer name with its earliest job timestamp as first_seen. It reads
    // jobs.printer, so it depends on the step that adds that column.
    int64_t n = conn.execute(
        "INSERT OR IGNORE INTO printer_names (name, first_seen) SELECT printer, MIN(timestamp) FROM jobs "
        "WHERE printer IS NOT NULL AND printer != '' GROUP BY printer");
    if (n > 0)
      log::info("Printer names: " + std::to_string(n) + " name(s) from existing job rows recorded as this printer's");
  }
  record_own_printer_name(conn, printer_name);

  conn.exec(CREATE_DB_META);
  // Runs once per database. Jobs with NULL, 0 or 1 move to the default and a job with 3 stays. The
  // mark is written even when no row moved, so a job set to 1 afterwards keeps its 1 on later
  // starts. Only the presence of the key counts, not the time stored in it.
  if (!conn.scalar("SELECT 1 FROM db_meta WHERE key = 'opportunity_default_2'")) {
    int64_t moved = conn.execute("UPDATE jobs SET opportunity = ? WHERE opportunity IS NULL OR opportunity <= 1",
                                 {DEFAULT_OPPORTUNITY});
    conn.execute("INSERT INTO db_meta (key, value) VALUES ('opportunity_default_2', ?)",
                 {util::now_local("%Y-%m-%dT%H:%M:%S")});
    if (moved > 0)
      log::info("Moved " + std::to_string(moved) + " job(s) from opportunity 1 to " +
                std::to_string(DEFAULT_OPPORTUNITY));
  }

  // Older tables get their new key here; the CREATE statements below serve databases that lack the
  // tables and would leave an old key as it was.
  rebuild_file_table_with_folder_key(conn, "file_settings", "settings");
  rebuild_file_table_with_folder_key(conn, "file_notes", "note");
  conn.exec(CREATE_FILE_SETTINGS);
  conn.exec(CREATE_FILE_NOTES);

  conn.exec(CREATE_JOB_ARTIFACTS);
  // Serves lookups by job alone, by job and role, or by all three columns, since an index can be
  // used from its left end.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_job_artifacts_job ON job_artifacts (job_id, role, page_num)");
  add_column_if_missing(conn, "job_artifacts", "content_sha256", "TEXT DEFAULT ''");
  conn.exec("CREATE INDEX IF NOT EXISTS idx_job_artifacts_expected ON job_artifacts (role, expected_base)");
  // Placed after the migrations because adopted_path exists only through them, on a new database
  // too.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_jobs_adopted_path ON jobs (adopted_path)");

  conn.exec(CREATE_UNASSIGNED_ISI);
  // These four are missing from CREATE_UNASSIGNED_ISI, so they are added here for a new table as
  // well.
  add_column_if_missing(conn, "unassigned_isi", "kind", "TEXT DEFAULT ''");
  add_column_if_missing(conn, "unassigned_isi", "job_id", "TEXT DEFAULT ''");
  add_column_if_missing(conn, "unassigned_isi", "page_num", "INTEGER DEFAULT 1");
  add_column_if_missing(conn, "unassigned_isi", "in_place", "INTEGER DEFAULT 0");

  conn.exec(CREATE_PART_GROUPS);
  conn.exec("CREATE INDEX IF NOT EXISTS idx_part_groups_part ON part_groups (part, seq)");
  conn.exec(CREATE_JOB_GROUPS);
  conn.exec("CREATE INDEX IF NOT EXISTS idx_job_groups_group ON job_groups (group_id)");
  conn.exec(CREATE_JOB_RECIPES);
  // With id second, the recipes of one job can be read in recorded order without sorting.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_job_recipes_job ON job_recipes (job_id, id)");
  conn.exec(CREATE_HMI_LOG);
  conn.exec(CREATE_HMI_PRINTS);
  conn.exec(CREATE_HMI_COPIES_SEEN);
  conn.exec(CREATE_HMI_COPY_FORMER_NAMES);
  // A new table already has this column from CREATE_HMI_PRINTS; the call matters for tables made
  // before it was there.
  add_column_if_missing(conn, "hmi_prints", "hmi_part", "TEXT");
  conn.exec("CREATE INDEX IF NOT EXISTS idx_hmi_prints_start ON hmi_prints (start_utc)");
  conn.exec("CREATE INDEX IF NOT EXISTS idx_unassigned_isi_status ON unassigned_isi (status, path)");
  conn.exec(CREATE_ART_DROPS);
  conn.exec(CREATE_DESIGNER_DOCS);
  conn.exec(CREATE_DESIGNER_SENDS);
  conn.exec(CREATE_JOB_PAGE_INK);

  std::string since;
  // The time is set on the first start and kept from then on, so the line between managed and
  // older rows does not move with each start.
  if (auto v = conn.scalar("SELECT value FROM db_meta WHERE key = 'publish_queue_since'"); v && v->is_string()) {
    since = v->get<std::string>();
  } else {
    since = now_ts();
    // REPLACE because this branch is also reached when the key exists with a value that is not
    // text, where a plain INSERT would fail on the key.
    conn.execute("INSERT OR REPLACE INTO db_meta (key, value) VALUES ('publish_queue_since', ?)", {since});
  }
  // Shared by both counts so that they split the same set of rows. COALESCE keeps a NULL status
  // among the open ones, where a bare NOT IN would drop it.
  const char* open_copies =
      "FROM job_artifacts WHERE role = 'hmi_copy' AND COALESCE(status, '') NOT IN ('copied', 'source_missing')";
  // A failed copy counts as managed whatever its age; a pending one only if created at or after
  // `since`. The timestamps are compared as text.
  int64_t managed = count_of(conn, std::string("SELECT COUNT(*) ") + open_copies +
                                       " AND (created_at >= ? OR status = 'failed')", {since});
  // The exact opposite of the condition above. Both numbers go only into the log line, and no
  // artifact row is changed.
  int64_t older = count_of(conn, std::string("SELECT COUNT(*) ") + open_copies +
                                     " AND NOT (created_at >= ? OR status = 'failed')", {since});
  log::info("PublishQueue: managing " + std::to_string(managed) + " artifact row(s), " + std::to_string(older) +
            " older row(s) left alone");
}

// Prepares the job database at start. An error on the way is passed to the caller before the
// commit is reached.
void init_db(core::App& app) {
  // Runs before the connection is opened and before the first change to the tables.
  pre_migration_safety_checks(app);
  core::Connection conn = get_db(app);
  // SQLite's table changes are transactional, so tables, moved rows and the marks in db_meta take
  // effect together. A mark without its update, or a dropped table without its rename, cannot be
  // left behind by an interrupted run.
  core::Transaction tx(conn);
  apply_schema(conn, isi::host_display_name(), printer_display_name(app));
  // The hot queries' indexes too: the first list read then finds them and writes nothing.
  create_perf_indexes(conn);
  tx.commit();
  // Set only after the commit: set earlier, it would claim indexes that a failed commit never
  // stored.
  app.service<PerfIndexesDone>()->done = true;
}

}  // namespace tollmark::db
