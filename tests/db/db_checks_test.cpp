#include "db/db_checks.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

#include "db/db_fixture.hpp"
#include "db/recovery.hpp"
#include "db/salvage.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class DbChecksTest : public DbTest {
 protected:
  std::vector<std::string> files_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Overwrites one page of an SQLite file with random bytes.
void damage_page(const fs::path& file, int64_t page, int64_t page_size = 4096) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(page * page_size);
  std::mt19937 rng(7);
  std::string junk(static_cast<size_t>(page_size), '\0');
  for (auto& c : junk) c = static_cast<char>(rng());
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A log table of `rows` rows (each about 300 bytes), checkpointed into the main file.
void make_log_db(const fs::path& file, int rows) {
  core::OpenOptions o;
  o.wal = false;
  core::Connection conn(file, o);
  conn.exec("CREATE TABLE hmi_log (record_id INTEGER PRIMARY KEY, time_utc TEXT NOT NULL, event_id INTEGER, pid "
            "INTEGER, text TEXT)");
  core::Transaction tx(conn);
  auto st = conn.prepare("INSERT INTO hmi_log VALUES (?, '2026-01-01T00:00:00Z', 1, 2, ?)");
  for (int i = 1; i <= rows; ++i) {
    st.reset();
    st.bind_all({i, std::string(300, static_cast<char>('a' + i % 26))});
    st.run();
  }
  tx.commit();
}

TEST_F(DbChecksTest, HealthyFileIsBackedUpAndRotatedAcrossThreeStarts) {
  db::init_db(app());
  EXPECT_TRUE(files_starting("tollmark_jobs.db.premigration").empty());  // no file before the first start
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    // Each earlier backup gets its own second, as three real starts would.
    if (fs::exists(base() / "tollmark_jobs.db.premigration.bak"))
      set_age(base() / "tollmark_jobs.db.premigration.bak", 100.0 * (5 - start));
    db::init_db(app());
    EXPECT_FALSE(db::db_quick_check(app(), base() / "tollmark_jobs.db.premigration.bak"));
    EXPECT_EQ(db::db_dated_backups(*platform::local_file_system(), db_path()).size(), static_cast<size_t>(start - 1));
  }
  EXPECT_FALSE(fs::exists(base() / "tollmark_jobs.db.premigration.bak.tmp"));
}

TEST_F(DbChecksTest, DatedNameTakenGetsANumber) {
  auto current = base() / "tollmark_jobs.db.premigration.bak";
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* content : {"one", "two"}) {
    write_file(current, content);
    fs::last_write_time(current, when);  // two backups written within the same second
    EXPECT_EQ(db::db_rotate_backups(app(), db_path()), current);
    EXPECT_FALSE(fs::exists(current));
  }
  auto dated = files_starting("tollmark_jobs.db.premigration-");
  ASSERT_EQ(dated.size(), 2u);
  const std::string& numbered = dated[0].find("-2.bak") != std::string::npos ? dated[0] : dated[1];
  const std::string& plain = &numbered == &dated[0] ? dated[1] : dated[0];
  EXPECT_EQ(plain.substr(0, plain.size() - 4) + "-2.bak", numbered);
  EXPECT_EQ(read_text(base() / numbered), "two");
}

TEST_F(DbChecksTest, PruningKeepsNewestTwoAndTheLargest) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // newest first
    std::vector<bool> kept;
  } cases[] = {
      {"three, oldest largest", {10, 10, 99}, {true, true, true}},
      {"four, third newest largest", {10, 10, 99, 10}, {true, true, true, false}},
      {"four, equal sizes", {10, 10, 10, 10}, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto dbp = d / "tollmark_jobs.db";
    std::vector<fs::path> paths;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      auto p = d / ("tollmark_jobs.db.premigration-2026010" + std::to_string(i) + "-000000.bak");
      write_file(p, std::string(c.sizes[i], 'x'));
      set_age(p, 1000.0 * static_cast<double>(i + 1));
      paths.push_back(p);
    }
    db::db_rotate_backups(app(), dbp);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(fs::exists(paths[i]), c.kept[i]) << i;
  }
}

TEST_F(DbChecksTest, SidecarThatCannotBeMovedLeavesEverythingInPlace) {
  const std::string noise(16384, '\x5a');
  write_file(db_path(), noise);
  write_file(fs::path(db_path().string() + "-wal"), "wal bytes");
  // The -wal cannot be moved (another program holds it), so that sidecar cannot follow the main file.
  faults().fail_writes_under(fs::path(db_path().string() + "-wal"), EACCES);
  EXPECT_THROW(db::init_db(app()), db::DatabaseInUseError);
  EXPECT_EQ(read_text(db_path()), noise);
  EXPECT_EQ(read_text(fs::path(db_path().string() + "-wal")), "wal bytes");
  EXPECT_TRUE(files_starting("tollmark_jobs.db.corrupt-").empty()) << "nothing is left aside";
}

TEST_F(DbChecksTest, QuickCheckTellsHealthyFromDamaged) {
  db::init_db(app());
  EXPECT_FALSE(db::db_quick_check(app(), db_path()));
  write_file(base() / "noise.db", std::string(16384, '\x5a'));
  auto damage = db::db_quick_check(app(), base() / "noise.db");
  ASSERT_TRUE(damage);
  EXPECT_NE(damage->find("not a database"), std::string::npos);
}

TEST_F(DbChecksTest, RandomBytesAreSetAsideAndTheStartGoesOn) {
  std::string noise(32768, '\0');
  std::mt19937 rng(1);
  for (auto& c : noise) c = static_cast<char>(rng());
  write_file(db_path(), noise);
  write_file(fs::path(db_path().string() + "-wal"), "wal bytes");
  write_file(base() / "tollmark_jobs.db.recovering-src", "left by an earlier repair");
  db::init_db(app());

  auto aside = files_starting("tollmark_jobs.db.corrupt-");
  ASSERT_GE(aside.size(), 2u);  // the file and its sidecars
  EXPECT_EQ(read_text(base() / aside[0]), noise);
  EXPECT_EQ(read_text(base() / (aside[0] + "-wal")), "wal bytes");
  EXPECT_TRUE(files_starting("tollmark_jobs.db.recovering").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);
  Json notices = app().settings.get("data_notices");
  ASSERT_TRUE(notices.is_array());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["kind"], "db_reset");
  EXPECT_EQ(notices[0]["file"], aside[0]);
}

// Notes the renames and folder syncs the App makes, in order.
class RenameLog : public platform::FileSystemWrapper {
 public:
  RenameLog() : FileSystemWrapper(std::make_shared<FaultyFileSystem>()) {}
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    note("rename " + from.filename().string() + " -> " + to.filename().string());
    return FileSystemWrapper::rename(from, to);
  }
  std::error_code sync_folder(const fs::path& dir) override {
    note("sync " + dir.string());
    return FileSystemWrapper::sync_folder(dir);
  }
  std::vector<std::string> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  void note(std::string e) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Every rename that moves the job database, its sidecars or a recovered copy is followed at once by
// a sync of their folder, through the App's file system: after a power cut the next start finds the
// file under one name or the other.
TEST(DatabaseRecovery, EveryRenameOfTheRepairIsMadeThroughTheAppAndItsFolderSynced) {
  struct Case {
    const char* name;
    bool backup;  // noise over the file, a healthy backup restored; else one damaged page salvaged
    const char* notice;
  } cases[] = {{"salvaged", false, "db_recovered"}, {"restored from the backup", true, "db_restored"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto files = std::make_shared<RenameLog>();
    core::App app(core::AppPaths{dir.path(), dir.path()}, files);
    const fs::path db = dir.path() / db::DB_FILE_NAME;
    db::init_db(app);
    {
      auto conn = db::get_db(app);
      for (int i = 0; i < 40; ++i)
        conn.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, '2026-01-01 10:00:00', ?)",
                     {"job" + std::to_string(i), std::string(2000, 'f')});
      conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    if (c.backup) db::init_db(app);  // writes the backup
    app.db.close_idle();
    if (c.backup) write_file(db, std::string(16384, '\x5a'));
    else damage_page(db, static_cast<int64_t>(fs::file_size(db) / 4096) - 3);
    db::init_db(app);
    const Json notices = app.settings.get("data_notices");
    ASSERT_TRUE(notices.is_array() && !notices.empty());
    EXPECT_EQ(notices[0]["kind"], c.notice);

    const auto events = files->events();
    const std::string into_place = "rename tollmark_jobs.db.recovering -> tollmark_jobs.db";
    ASSERT_NE(std::find(events.begin(), events.end(), into_place), events.end()) << util::join(events, "\n");
    bool set_aside = false;
    for (size_t i = 0; i < events.size(); ++i) {
      const bool aside = events[i].find(" -> tollmark_jobs.db.corrupt-") != std::string::npos;
      const bool into_db = events[i].size() > 20 && events[i].compare(events[i].size() - 20, 20, " -> tollmark_jobs.db") == 0;
      if (!aside && !into_db) continue;
      set_aside = set_aside || aside;
      EXPECT_TRUE(i + 1 < events.size() && events[i + 1] == "sync " + dir.path().string()) << events[i];
    }
    EXPECT_TRUE(set_aside) << util::join(events, "\n");
  }
}

// A file that was there before the start but holds none of the job tables lost its history: the
// start keeps it aside and says so. A first start (no file) says nothing.
TEST(DatabaseStartCheck, AFileWithoutTheJobTablesStartsAnewWithANotice) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // empty: no file
  } cases[] = {
      {"no file: a first start", {}},
      {"an empty file", [](const fs::path& f) { write_file(f, ""); }},
      {"another program's tables",
       [](const fs::path& f) {
         core::OpenOptions o;
         o.wal = false;
         core::Connection(f, o).exec("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x')");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    core::App app(core::AppPaths{dir.path(), dir.path()}, std::make_shared<FaultyFileSystem>());
    if (c.make) c.make(dir.path() / db::DB_FILE_NAME);
    db::init_db(app);
    EXPECT_EQ(db::get_db(app).scalar("SELECT COUNT(*) FROM jobs")->get<int64_t>(), 0);
    const Json notices = app.settings.get("data_notices");
    if (!c.make) {
      EXPECT_TRUE(!notices.is_array() || notices.empty()) << notices.dump();
      continue;
    }
    ASSERT_TRUE(notices.is_array() && notices.size() == 1u) << notices.dump();
    EXPECT_EQ(notices[0]["kind"], "db_reset");
    const std::string kept = notices[0].value("file", "");
    EXPECT_EQ(kept.rfind("tollmark_jobs.db.corrupt-", 0), 0u) << kept;
    EXPECT_TRUE(fs::exists(dir.path() / kept));
  }
}

// A healthy file that lost one of its tables since the last start (dropped by hand or by another
// program) is repaired as a salvage that lost it: the table comes back from the start's backup, the
// log says so and the operator gets a notice. A table no backup holds rows of was never made.
// Every table the schema makes is one the repair knows, so none is lost unseen (the print-log
// import's notes of the copies it saw came after the list was first written).
TEST(DatabaseStartCheck, ATableLostSinceTheLastStartComesBackFromTheBackupWithANotice) {
  {
    TempDir dir;
    core::App app(core::AppPaths{dir.path(), dir.path()}, std::make_shared<FaultyFileSystem>());
    db::init_db(app);
    for (const Json& row : db::get_db(app).query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
      EXPECT_TRUE(db::is_own_table(row["name"].get<std::string>())) << row["name"] << " is made by the schema and unknown to the repair";
  }
  struct Case {
    const char* table;
    const char* row;    // the row the backup holds
    const char* query;  // what reads it back
    const char* value;
  };
  const Case cases[] = {
      {"part_groups", "INSERT INTO part_groups (id, part, name, seq, created_at) VALUES ('g1', 'Mugs', 'Summer', 1, 'x')",
       "SELECT name FROM part_groups WHERE id = 'g1'", "Summer"},
      {"hmi_copies_seen", "INSERT INTO hmi_copies_seen (key, run) VALUES ('a:art1', 3)", "SELECT run FROM hmi_copies_seen WHERE key = 'a:art1'",
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    core::App app(core::AppPaths{dir.path(), dir.path()}, std::make_shared<FaultyFileSystem>());
    db::init_db(app);
    db::get_db(app).exec(std::string(c.row) + ";INSERT INTO jobs (id, timestamp, filename) VALUES ('j1', 'x', 'Mug.pdf')");
    db::init_db(app);  // the next start: its backup holds the row
    ASSERT_TRUE(!app.settings.get("data_notices").is_array() || app.settings.get("data_notices").empty());
    app.db.close_idle();
    db::get_db(app).exec(std::string("DROP TABLE ") + c.table);
    db::get_db(app).exec("INSERT INTO jobs (id, timestamp, filename) VALUES ('j2', 'x', 'Cup.pdf')");
    app.db.close_idle();
    db::init_db(app);
    core::Connection conn = db::get_db(app);
    const auto back = conn.scalar(c.query);
    ASSERT_TRUE(back.has_value()) << "the row the backup held is back";
    EXPECT_EQ(back->is_string() ? back->get<std::string>() : back->dump(), c.value);
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM jobs")->get<int64_t>(), 2) << "the newer rows of the file stay";
    const Json notices = app.settings.get("data_notices");
    ASSERT_TRUE(notices.is_array() && notices.size() == 1u) << notices.dump();
    EXPECT_EQ(notices[0]["kind"], "db_recovered");
  }
}

// Repairs within one second (a start that repaired, stopped and met a damaged file again) keep
// each damaged file under a name of its own: a file kept before is never replaced, and each notice
// names the file it kept.
TEST(DatabaseStartCheck, RepairsOfOneSecondKeepEachDamagedFileUnderItsOwnName) {
  TempDir dir;
  core::App app(core::AppPaths{dir.path(), dir.path()}, std::make_shared<FaultyFileSystem>());
  db::init_db(app);
  db::get_db(app).exec("INSERT INTO part_groups (id, part, name, seq, created_at) VALUES ('g1', 'Mugs', 'Summer', 1, 'x')");
  db::init_db(app);
  // A file kept by an earlier repair at every second this one may fall in, and a sidecar of one.
  std::vector<fs::path> kept;
  const auto now = std::chrono::system_clock::now();
  for (int s = -1; s <= 3; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    kept.push_back(dir.path() / (std::string("tollmark_jobs.db.corrupt-") + stamp));
    write_file(kept.back(), "kept before");
    write_file(kept.back().string() + "-2-wal", "a sidecar kept before");
  }
  app.db.close_idle();
  db::get_db(app).exec("DROP TABLE part_groups");
  app.db.close_idle();
  db::init_db(app);
  for (const auto& k : kept) {
    EXPECT_TRUE(read_file(k) == "kept before") << k << " is replaced";
    EXPECT_TRUE(read_file(k.string() + "-2-wal") == "a sidecar kept before") << k << "-2-wal is replaced";
  }
  const Json notices = app.settings.get("data_notices");
  ASSERT_TRUE(notices.is_array() && notices.size() == 1u) << notices.dump();
  const std::string file = notices[0].value("file", "");
  EXPECT_TRUE(std::none_of(kept.begin(), kept.end(), [&](const fs::path& k) { return k.filename() == file; })) << file;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / file)) << file;
  EXPECT_TRUE(file.ends_with("-3")) << file << ": its second's name and the next are taken";
  EXPECT_EQ(db::get_db(app).scalar("SELECT name FROM part_groups WHERE id = 'g1'")->get<std::string>(), "Summer");
}

// Every name of its second taken: the repair keeps nothing over them and refuses the start with the
// operator's sentence, the database left where it is.
TEST_F(DbChecksTest, ADamagedFileWhoseNamesAreAllTakenIsLeftInPlace) {
  const std::string noise(16384, '\x5a');
  write_file(db_path(), noise);
  const double now = util::now_epoch();
  for (int s = -1; s <= 3; ++s) {
    const std::string first = "tollmark_jobs.db.corrupt-" + util::format_local(now + s, "%Y%m%d-%H%M%S");
    write_file(base() / first, "kept before");
    for (int n = 2; n <= db::DB_ASIDE_NAMES_TRIED; ++n) write_file(base() / (first + "-" + std::to_string(n)), "kept before");
  }
  try {
    db::init_db(app());
    ADD_FAILURE() << "the start went on";
  } catch (const db::DatabaseInUseError& e) {
    EXPECT_NE(std::string(e.what()).find("names for it are all taken"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_text(db_path()), noise);
  for (const auto& name : files_starting("tollmark_jobs.db.corrupt-")) EXPECT_EQ(read_text(base() / name), "kept before") << name;
}

TEST_F(DbChecksTest, DamagedPageIsSalvagedAndBackupRowsComeBack) {
  auto damaged = base() / "damaged.db";
  auto backup = base() / "backup.db";
  make_log_db(damaged, 3000);
  make_log_db(backup, 3000);
  {
    core::Connection conn(damaged, core::OpenOptions{false, false, false});
    conn.exec("CREATE INDEX idx_hmi_log_pid ON hmi_log (pid);"
              "CREATE TABLE evil (x TEXT); INSERT INTO evil VALUES ('x');"
              "CREATE TRIGGER t AFTER INSERT ON hmi_log BEGIN DELETE FROM hmi_log; END;"
              "CREATE VIEW v AS SELECT * FROM hmi_log;");
  }
  int64_t root = core::Connection(damaged, core::OpenOptions{false, true, false})
                     .scalar("SELECT rootpage FROM sqlite_master WHERE name = 'hmi_log'")
                     ->get<int64_t>();
  int64_t pages = static_cast<int64_t>(fs::file_size(damaged) / 4096);
  int64_t victim = pages / 3;  // a leaf of the log table (page numbers start at 1)
  ASSERT_NE(victim, root);
  damage_page(damaged, victim - 1);
  ASSERT_TRUE(db::db_quick_check(app(), damaged));

  auto salvaged = db::db_salvage(app(), damaged, base() / "new.db");
  ASSERT_EQ(salvaged.size(), 1u);
  EXPECT_EQ(salvaged[0].first, "hmi_log");
  EXPECT_GT(salvaged[0].second, 2000);
  EXPECT_LT(salvaged[0].second, 3000);

  auto merged = db::db_salvage(app(), damaged, base() / "merged.db", backup);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].second, 3000);
  core::Connection out(base() / "merged.db");
  EXPECT_EQ(out.scalar("SELECT COUNT(*) FROM hmi_log")->get<int64_t>(), 3000);
  EXPECT_FALSE(out.table_exists("evil"));
  EXPECT_FALSE(out.scalar("SELECT 1 FROM sqlite_master WHERE type IN ('trigger', 'view')"));
  EXPECT_FALSE(out.scalar("SELECT 1 FROM sqlite_master WHERE name = 'idx_hmi_log_pid'"));
  EXPECT_FALSE(db::db_quick_check(app(), base() / "merged.db"));
}

// A table of ours that the salvage could not copy at all (the damage took its entry in the schema)
// comes back whole from the backup, with its index; the tables the salvage did copy keep their
// newer rows.
TEST_F(DbChecksTest, ATableTheSalvageLostComesBackWholeFromTheBackup) {
  auto damaged = base() / "damaged.db";
  auto backup = base() / "backup.db";
  make_log_db(backup, 300);
  {
    core::Connection conn(backup, core::OpenOptions{false, false, false});
    conn.exec("CREATE TABLE file_notes (name TEXT PRIMARY KEY, note TEXT);"
              "INSERT INTO file_notes VALUES ('Mug.pdf', 'rush'), ('Cup.pdf', 'slow');"
              "CREATE INDEX idx_perf_file_notes_note ON file_notes (note);");
  }
  make_log_db(damaged, 400);
  auto merged = db::db_salvage(app(), damaged, base() / "merged.db", backup);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], (std::pair<std::string, int64_t>{"hmi_log", 400}));
  EXPECT_EQ(merged[1], (std::pair<std::string, int64_t>{"file_notes", 2}));
  core::Connection out(base() / "merged.db");
  EXPECT_EQ(out.scalar("SELECT note FROM file_notes WHERE name = 'Mug.pdf'")->get<std::string>(), "rush");
  EXPECT_EQ(out.scalar("SELECT COUNT(*) FROM hmi_log")->get<int64_t>(), 400);
  EXPECT_TRUE(out.scalar("SELECT 1 FROM sqlite_master WHERE name = 'idx_perf_file_notes_note'"));
  EXPECT_FALSE(db::db_quick_check(app(), base() / "merged.db"));
}

TEST_F(DbChecksTest, CopyRowsSkipsAheadPastDamage) {
  // Reading fails after rowid 500 and again after 800: 501 is skipped, then 801..810.
  auto src_path = base() / "src.db";
  make_log_db(src_path, 1000);
  core::Connection src(src_path);
  core::Connection dst(base() / "dst.db");
  dst.exec("CREATE TABLE hmi_log (record_id INTEGER PRIMARY KEY, time_utc TEXT NOT NULL, event_id INTEGER, pid "
           "INTEGER, text TEXT)");
  // Rows that cannot be inserted stand in for unreadable ones: the insert fails for them.
  dst.exec("CREATE TRIGGER refuse BEFORE INSERT ON hmi_log WHEN NEW.record_id IN (501, 801) "
           "BEGIN SELECT RAISE(ABORT, 'unreadable'); END;");
  core::Transaction tx(dst);
  int64_t n = db::db_copy_rows(src, dst, "hmi_log", {"record_id", "time_utc", "event_id", "pid", "text"});
  tx.commit();
  EXPECT_EQ(n, 1000 - 1 - 10);
  EXPECT_FALSE(dst.scalar("SELECT 1 FROM hmi_log WHERE record_id = 501"));
  EXPECT_TRUE(dst.scalar("SELECT 1 FROM hmi_log WHERE record_id = 502"));
  EXPECT_FALSE(dst.scalar("SELECT 1 FROM hmi_log WHERE record_id BETWEEN 801 AND 810"));
  EXPECT_TRUE(dst.scalar("SELECT 1 FROM hmi_log WHERE record_id = 811"));
}

TEST_F(DbChecksTest, RecoveryMergesFromTheNewestHealthyBackup) {
  db::init_db(app());
  {
    auto conn = db::get_db(app());
    for (int i = 0; i < 40; ++i)
      conn.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, '2026-01-01 10:00:00', ?)",
                   {"job" + std::to_string(i), std::string(2000, 'f')});
  }
  db::init_db(app());  // writes the backup holding the 40 jobs
  const auto index_names = [&] {
    std::vector<std::string> names;
    auto conn = db::get_db(app());
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    while (st.step()) names.push_back(st.get_text(0));
    return names;
  };
  const std::vector<std::string> healthy_indexes = index_names();
  ASSERT_FALSE(healthy_indexes.empty());
  {
    auto conn = db::get_db(app());
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  int64_t pages = static_cast<int64_t>(fs::file_size(db_path()) / 4096);
  damage_page(db_path(), pages - 3);
  ASSERT_TRUE(db::db_quick_check(app(), db_path()));
  db::init_db(app());
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 40);
  EXPECT_EQ(index_names(), healthy_indexes);  // the salvaged file serves the same queries
  Json notices = app().settings.get("data_notices");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["kind"], "db_recovered");
  EXPECT_EQ(notices[0]["count"], 40);
  auto aside = files_starting("tollmark_jobs.db.corrupt-");
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(notices[0]["file"], aside[0]);
}

// A salvage without a backup that cannot read a table at all says which ones it lost; the jobs it
// read are counted as before.
TEST_F(DbChecksTest, ASalvageWithoutABackupNamesEachTableItLost) {
  db::init_db(app());
  {
    auto conn = db::get_db(app());
    for (int i = 0; i < 20; ++i) {
      conn.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, '2026-01-01 10:00:00', 'Mug.pdf')", {"job" + std::to_string(i)});
      conn.execute("INSERT INTO queue_items (filename, source_path, preset_id) VALUES ('Mug.pdf', '/art/Mug.pdf', 'p1')");
      conn.execute("INSERT INTO part_groups (id, part, name, seq, created_at) VALUES (?, 'Mugs', 'Spring', ?, '2026-01-01')",
                   {"g" + std::to_string(i), i});
    }
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::vector<int64_t> roots;
  {
    auto conn = db::get_db(app());
    for (const char* table : {"queue_items", "part_groups"})
      roots.push_back(conn.scalar("SELECT rootpage FROM sqlite_master WHERE name = ?", {std::string(table)})->get<int64_t>());
  }
  app().db.close_idle();
  for (const auto& name : files_starting("tollmark_jobs.db.premigration")) fs::remove(base() / name);
  for (int64_t root : roots) damage_page(db_path(), root - 1);
  ASSERT_TRUE(db::db_quick_check(app(), db_path()));
  db::init_db(app());
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 20);
  Json notices = app().settings.get("data_notices");
  ASSERT_EQ(notices.size(), 1u) << notices;
  EXPECT_EQ(notices[0]["kind"], "db_recovered");
  EXPECT_EQ(notices[0]["count"], 20);
  EXPECT_EQ(notices[0]["lost"], Json::array({"queue_items", "part_groups"})) << notices;
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

TEST_F(DbChecksTest, FileHeldByAnotherProgramStopsTheStart) {
  core::OpenOptions o;
  o.wal = false;
  core::Connection holder(db_path(), o);
  holder.exec("CREATE TABLE t (x); PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
  std::vector<double> waits;
  db::CheckPolicy policy{[&](double s) { waits.push_back(s); }, 10};
  try {
    db::db_quick_check(app(), db_path(), policy);
    FAIL() << "expected DatabaseInUseError";
  } catch (const db::DatabaseInUseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Quarvel could not open its job database (tollmark_jobs.db): ", 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find(". Close any program that has it open and start Quarvel again."),
              std::string::npos);
  }
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 3, 3}));
  EXPECT_TRUE(fs::exists(db_path()));
}

}  // namespace
}  // namespace tollmark::test
