/*
 * Runs db::init_db on a new file, on a file of an older shape and on one where a step has to fail,
 * then reads tables, columns and rows back over a connection of its own. init_db has to give the
 * same schema from either starting point, change nothing when run again and leave nothing behind
 * when it fails. The last test needs no database and checks how db::json_list treats values that
 * are not lists.
 */
#include "db/schema.hpp"

#include "db/db_checks.hpp"
#include "db/db_fixture.hpp"
#include "isi/isi_naming.hpp"

namespace tollmark::test {
namespace {

class SchemaTest : public DbTest {};

// Sorted by name so that the result can be compared with a written list. Names beginning with
// sqlite_ are left out because SQLite creates those itself, for example the automatic indexes
// behind text primary keys.
std::vector<std::string> names_of(core::Connection& conn, const char* type) {
  std::vector<std::string> out;
  auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name");
  // Parameters are counted from 1 and result columns from 0, as in SQLite itself.
  st.bind(1, std::string(type));
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// Puts type, name and SQL of every schema entry into one text, so two equal texts mean that no
// definition was added, dropped or altered between them.
std::string schema_text(core::Connection& conn) {
  std::string out;
  for (const auto& row : conn.query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) out += row.dump();
  return out;
}

TEST_F(SchemaTest, NewFileGetsEveryTableIndexAndMarker) {
  app().settings.set("printer_name", "  Press One ");
  db::init_db(app());
  auto conn = db::get_db(app());
  // The whole list is compared, so a table or index added to the schema must be added here too, in
  // name order.
  EXPECT_EQ(names_of(conn, "table"),
            (std::vector<std::string>{"art_drops", "db_meta", "designer_docs", "designer_sends", "file_notes",
                                      "file_settings", "hmi_copies_seen", "hmi_copy_former_names", "hmi_log", "hmi_prints", "job_artifacts", "job_groups",
                                      "job_page_ink", "job_recipes", "jobs", "part_groups", "printer_names",
                                      "queue_items", "unassigned_isi"}));
  EXPECT_EQ(names_of(conn, "index"),
            (std::vector<std::string>{"idx_hmi_prints_start", "idx_job_artifacts_expected", "idx_job_artifacts_job",
                                      "idx_job_groups_group", "idx_job_recipes_job", "idx_jobs_adopted_path",
                                      "idx_part_groups_part", "idx_perf_hmi_prints_job", "idx_perf_job_artifacts_status",
                                      "idx_perf_jobs_adopted", "idx_perf_jobs_timestamp", "idx_unassigned_isi_status"}));
  auto cols = conn.table_columns("jobs");
  ASSERT_EQ(cols.size(), 79u);
  EXPECT_EQ(cols.front(), "id");
  // The count alone would miss columns that changed places, so one position in the middle, counted
  // from 0, and both ends are checked as well.
  EXPECT_EQ(cols[62], "original_size");
  EXPECT_EQ(cols.back(), "printer");
  EXPECT_EQ(conn.table_columns("job_artifacts").size(), 16u);
  EXPECT_EQ(conn.table_columns("unassigned_isi").size(), 20u);
  EXPECT_EQ(conn.table_columns("hmi_prints").size(), 22u);
  EXPECT_EQ(conn.table_columns("queue_items").size(), 21u);
  // A new file gets its markers at once, although it has no old rows to convert.
  EXPECT_TRUE(conn.scalar("SELECT value FROM db_meta WHERE key = 'opportunity_default_2'")->get<std::string>().find('T') != std::string::npos);
  EXPECT_TRUE(conn.scalar("SELECT value FROM db_meta WHERE key = 'publish_queue_since'"));
  auto names = conn.query("SELECT name FROM printer_names");
  ASSERT_EQ(names.size(), 1u);
  // The configured name is stored without the spaces around it.
  EXPECT_EQ(names[0]["name"], "Press One");

  // A second run on a current file must leave the schema as it is and must not record the printer
  // name twice.
  std::string before = schema_text(conn);
  db::init_db(app());
  EXPECT_EQ(schema_text(conn), before);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM printer_names")->get<int64_t>(), 1);
}

TEST_F(SchemaTest, OldShapeDatabaseIsBroughtToTheCurrentSchema) {
  {
    // The inner scope closes this connection before init_db opens the file.
    core::Connection conn(db_path());
    // Job b has the earliest timestamp but is not the first row inserted, so the first_seen check
    // below can tell the smallest timestamp from the first row.
    conn.exec(
        // the job table of the first version: the columns that no migration adds
        "CREATE TABLE jobs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, filename TEXT NOT NULL, preset_name TEXT, "
        "category TEXT, resolution TEXT, destination TEXT, output_path TEXT, optimized INTEGER DEFAULT 0, "
        "adjustment_mm REAL DEFAULT 0, width_in REAL, height_in REAL, width_mm REAL, height_mm REAL, pages INTEGER "
        "DEFAULT 1, isi_parsed INTEGER DEFAULT 0, isi_image_name TEXT, isi_media_name TEXT, isi_hdpi REAL, isi_vdpi "
        "REAL, isi_hdots INTEGER, isi_vdots INTEGER, ink_black_ml REAL DEFAULT 0, ink_cyan_ml REAL DEFAULT 0, "
        "ink_magenta_ml REAL DEFAULT 0, ink_yellow_ml REAL DEFAULT 0, ink_white_ml REAL DEFAULT 0, ink_clear_ml REAL "
        "DEFAULT 0, ink_total_ml REAL DEFAULT 0, notes TEXT DEFAULT '');"
        "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('a', '2025-01-02 10:00:00', 'a.pdf', 'Mugs');"
        "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('b', '2025-01-01 09:00:00', 'b.pdf', 'Mugs');"
        "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('c', '2025-01-03 10:00:00', 'c.pdf', 'Mugs');"
        "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('d', '2025-01-04 10:00:00', 'd.pdf', 'Mugs');"
        "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('e', '2025-01-05 10:00:00', 'e.pdf', 'Mugs');"
        // opportunity arrived later; rows of that version held NULL, 0, 1, negative or a real choice
        "ALTER TABLE jobs ADD COLUMN opportunity INTEGER;"
        "UPDATE jobs SET opportunity = CASE id WHEN 'b' THEN 0 WHEN 'c' THEN 1 WHEN 'd' THEN -3 WHEN 'e' THEN 3 END;"
        "CREATE TABLE file_settings (part_name TEXT NOT NULL, filename TEXT NOT NULL, settings TEXT NOT NULL "
        "DEFAULT '{}', updated_at TEXT NOT NULL, PRIMARY KEY (part_name, filename));"
        "INSERT INTO file_settings VALUES ('Mugs', 'a.pdf', '{\"x\":1}', '2025-01-01 00:00:00');"
        "INSERT INTO file_settings VALUES ('Mugs', 'b.pdf', '{}', '2025-01-01 00:00:00');"
        // left behind by a rebuild that was cut off
        "CREATE TABLE file_settings_v2 (junk TEXT); INSERT INTO file_settings_v2 VALUES ('stale');"
        "CREATE TABLE job_artifacts (id TEXT PRIMARY KEY, job_id TEXT NOT NULL, role TEXT NOT NULL, page_num "
        "INTEGER DEFAULT 1, expected_name TEXT DEFAULT '', expected_base TEXT DEFAULT '', actual_path TEXT DEFAULT '', "
        "status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, first_seen_at "
        "TEXT DEFAULT '', ready_at TEXT DEFAULT '', copied_at TEXT DEFAULT '', error TEXT DEFAULT '', meta_json TEXT "
        "DEFAULT '{}');");
  }
  app().settings.set("printer_name", "Configured");
  db::init_db(app());

  auto conn = db::get_db(app());
  EXPECT_EQ(conn.table_columns("jobs").size(), 79u);
  // The old rows name no printer. They are given this host's name, not the configured
  // printer_name.
  const std::string host = isi::host_display_name();
  for (const auto& row : conn.query("SELECT id, printer, opportunity, status FROM jobs ORDER BY id")) {
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["printer"], host);
    // The CASE above has no branch for a, which leaves it NULL. NULL, 0, 1 and -3 all become 2,
    // and only the 3 of job e is kept.
    EXPECT_EQ(row["opportunity"], row["id"] == "e" ? 3 : 2);
    EXPECT_EQ(row["status"], "ok");
  }
  auto names = conn.query("SELECT name, first_seen FROM printer_names ORDER BY name");
  // Both the host's name and the configured one are recorded; they are a single row if the host
  // happens to be called Configured.
  ASSERT_EQ(names.size(), host == "Configured" ? 1u : 2u);
  for (const auto& n : names) {
    if (n["name"] == host) {
      EXPECT_EQ(n["first_seen"], "2025-01-01 09:00:00");
    }
  }
  // The leftover table must neither stop the rebuild nor pass its row on. The two real rows are
  // carried over with an empty folder, and their settings text is unchanged.
  EXPECT_FALSE(conn.table_exists("file_settings_v2"));
  auto fs_cols = conn.table_columns("file_settings");
  EXPECT_EQ(fs_cols.front(), "folder");
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_settings WHERE folder = ''")->get<int64_t>(), 2);
  EXPECT_EQ(conn.scalar("SELECT settings FROM file_settings WHERE filename = 'a.pdf'")->get<std::string>(), "{\"x\":1}");
  EXPECT_TRUE(conn.table_exists("file_notes"));
  EXPECT_EQ(conn.table_columns("job_artifacts").back(), "content_sha256");

  // The opportunity migration runs once: a job set to 1 later keeps it.
  conn.execute("UPDATE jobs SET opportunity = 1 WHERE id = 'a'");
  // If the migration ran again here, it would turn this 1 into 2, as it did for job c.
  db::init_db(app());
  EXPECT_EQ(conn.scalar("SELECT opportunity FROM jobs WHERE id = 'a'")->get<int64_t>(), 1);
}

TEST_F(SchemaTest, FailedSchemaStepKeepsNothingOfTheRun) {
  {
    core::Connection conn(db_path());
    // A view where the job table belongs: adding its printer column fails after other steps ran.
    conn.exec("CREATE VIEW jobs AS SELECT 1 AS id;");
  }
  // SQLite cannot add a column to a view, so the run throws. Tables made by earlier steps have to
  // vanish with it, or the file would be left half converted.
  EXPECT_THROW(db::init_db(app()), core::DbError);
  // A new connection shows what is really in the file after the failure.
  core::Connection conn(db_path());
  EXPECT_FALSE(conn.table_exists("queue_items"));
  EXPECT_FALSE(conn.table_exists("db_meta"));
}

TEST(JsonList, ReadsOnlyLists) {
  // The value may be a list or text that parses to one. Null, numbers, objects and broken text all
  // give an empty list and no exception, so a caller can loop over the result without checking it
  // first.
  struct Case {
    const char* name;
    Json value;
    Json expected;
  } cases[] = {
      {"missing", nullptr, Json::array()},
      {"empty text", "", Json::array()},
      {"object text", "{\"a\": 1}", Json::array()},
      {"number text", "3", Json::array()},
      {"not json", "[oops", Json::array()},
      {"number", 5, Json::array()},
      {"list text", "[\"a.pdf\"]", Json::array({"a.pdf"})},
      {"list", Json::array({"a.pdf"}), Json::array({"a.pdf"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db::json_list(c.value), c.expected);
  }
}

}  // namespace
}  // namespace tollmark::test
