/*
 * Migrates job files into the library against a real database and folder tree, then compares the
 * job rows, the files on disk and the finished flag. Files and rows are seeded first, since the
 * run works from the paths the rows hold. A moved path must then point into the library, while a
 * path left alone must keep its exact text.
 */
#include "db/library_migration.hpp"

#include "db/db_fixture.hpp"
#include "db/file_library.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class LibraryMigrationTest : public DbTest {
 protected:
  void SetUp() override { db::init_db(app()); }
  fs::path processed() const { return base() / "ProcessedPDFs"; }
  void add_job(const std::string& id, const std::string& source, const std::string& output = "",
               const Json& snaps = Json::array(), const Json& split = Json::array()) {
    db::get_db(app()).execute(
        "INSERT INTO jobs (id, timestamp, filename, source_path, output_path, rip_snapshot_paths, split_output_paths) "
        "VALUES (?, '2026-01-01 10:00:00', 'x.pdf', ?, ?, ?, ?)",
        {id, source, output, snaps.empty() ? std::string() : snaps.dump(), split.empty() ? std::string() : split.dump()});
  }
  Json row(const std::string& id) { return *db::get_db(app()).query_one("SELECT * FROM jobs WHERE id = ?", {id}); }
  // The type is tested first, so a NULL column gives false instead of a failed conversion.
  bool in_library(const Json& v) { return v.is_string() && db::library_object_dir(app(), v.get<std::string>()); }
};

TEST_F(LibraryMigrationTest, MovesReferencedFilesOnceAndDeletesTheOldOnes) {
  auto a = write_file(processed() / "a.pdf", "content A").string();
  auto twin = write_file(processed() / "twin.pdf", "content A").string();
  auto snap = write_file(processed() / "RipSnapshots" / "j3" / "deep" / "p1.pdf", "snapshot").string();
  auto stray = write_file(processed() / "RipSnapshots" / "j9" / "kept.pdf", "nobody names me").string();
  auto outside = write_file(base() / "hot" / "out.pdf", "hot folder file").string();
  write_file(processed() / "SourceSnapshots" / "j3" / "placeholder", "x");
  // Leaves an empty j3 folder behind, which the run must clear away together with SourceSnapshots
  // above it.
  fs::remove(processed() / "SourceSnapshots" / "j3" / "placeholder");
  add_job("j1", a, outside);
  add_job("j2", a);
  // The snapshot stands in both lists and must end up as one library path in both; the outside
  // path keeps its position.
  add_job("j3", twin, "", Json::array({snap}), Json::array({snap, outside}));
  // A missing file and a folder: neither can be taken in as a file, so both values must come
  // through unchanged.
  add_job("j4", (base() / "gone.pdf").string(), processed().string());
  auto upper = base().string();
  // toupper is undefined for a negative char, hence the cast. On a case-sensitive file system the
  // new path names no file, so j5 keeps its text and does not hold back the deletion of a.pdf.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  add_job("j5", upper + "/ProcessedPDFs/a.pdf");

  db::migrate_to_library(app());

  Json j1 = row("j1"), j2 = row("j2"), j3 = row("j3");
  EXPECT_TRUE(in_library(j1["source_path"]));
  EXPECT_EQ(j1["source_path"], j2["source_path"]);
  EXPECT_EQ(j1["output_path"], outside);
  EXPECT_EQ(j3["source_path"], j1["source_path"]);  // identical content shares the first copy
  Json split = db::json_list(j3["split_output_paths"]);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(in_library(split[0]));
  EXPECT_EQ(split[1], outside);
  EXPECT_EQ(db::json_list(j3["rip_snapshot_paths"])[0], split[0]);
  EXPECT_EQ(row("j4")["source_path"], (base() / "gone.pdf").string());
  EXPECT_EQ(row("j4")["output_path"], processed().string());
  EXPECT_EQ(row("j5")["source_path"], upper + "/ProcessedPDFs/a.pdf");

  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(twin));
  EXPECT_FALSE(fs::exists(snap));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(processed() / "RipSnapshots" / "j3"));
  EXPECT_FALSE(fs::exists(processed() / "SourceSnapshots"));
  EXPECT_TRUE(fs::exists(processed() / "RipSnapshots" / "j9"));
  EXPECT_EQ(app().settings.get("library_migrated"), true);
  EXPECT_EQ(read_text(j1["source_path"].get<std::string>()), "content A");

  // A second run is skipped without opening the database.
  fs::rename(db_path(), base() / "moved.db");
  db::migrate_to_library(app());
  // SQLite by default creates a missing database on opening it, so a file back at this path would
  // betray a run that ignored the flag.
  EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(LibraryMigrationTest, RowChangedMeanwhileKeepsItsValueAndItsFile) {
  auto old = write_file(processed() / "old.pdf", "old").string();
  add_job("j1", old);
  Json stale = row("j1");
  // Comes after stale was read, so the step below works from a value the table no longer holds.
  db::get_db(app()).execute("UPDATE jobs SET source_path = '/elsewhere/new.pdf' WHERE id = 'j1'");
  std::map<std::string, std::string> moved;
  // The unique_ptr makes the returned connection an lvalue that lives until the end of this
  // statement.
  auto r = db::migrate_row_to_library(app(), *std::make_unique<core::Connection>(db::get_db(app())), stale, moved);
  EXPECT_EQ(r.moved, 1);
  EXPECT_EQ(row("j1")["source_path"], "/elsewhere/new.pdf");
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(LibraryMigrationTest, OldFileNamedByAnotherRowIsNotDeleted) {
  // A row holding a path in a form the run leaves alone (a list column that is not JSON) still names
  // the old file: it must survive the run.
  auto shared = write_file(processed() / "shared.pdf", "shared").string();
  add_job("j1", shared);
  db::get_db(app()).execute(
      "INSERT INTO jobs (id, timestamp, filename, output_path) VALUES ('j2', '2026-01-01 10:00:00', 'x.pdf', ?)",
      {shared});
  // The trigger makes an update of j2's output_path fail, so the run can repoint j1 but not j2.
  // Deleting the old file would then leave j2 with a dead path.
  db::get_db(app()).exec("CREATE TRIGGER keep BEFORE UPDATE OF output_path ON jobs WHEN OLD.id = 'j2' "
                         "BEGIN SELECT RAISE(ABORT, 'locked row'); END;");
  db::migrate_to_library(app());
  EXPECT_TRUE(in_library(row("j1")["source_path"]));
  EXPECT_EQ(row("j2")["output_path"], shared);
  EXPECT_TRUE(fs::exists(shared));
}

TEST_F(LibraryMigrationTest, EmptyTableMarksTheRunDone) {
  db::migrate_to_library(app());
  EXPECT_EQ(app().settings.get("library_migrated"), true);
}

}  // namespace
}  // namespace tollmark::test
