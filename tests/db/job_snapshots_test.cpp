/*
 * Checks where a job's source copy is put now, in the shared library, and how the older copies
 * kept per job under ProcessedPDFs are measured and deleted. The reclaim tests lay out such
 * folders by hand, add the job rows that refer to the archive copy, and compare the returned files
 * and bytes with what is left on disk. The last tests cover the paths worked out for a job and the
 * errors for files that cannot be shown.
 */
#include "db/job_snapshots.hpp"

#include <cerrno>

#include "db/db_fixture.hpp"
#include "db/file_library.hpp"
#include "platform/file_system.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class JobSnapshotsTest : public DbTest {
 protected:
  void SetUp() override { db::init_db(app()); }
  // Old copies sit here in RipSnapshots and SourceSnapshots, in a folder per job id, with archive
  // copies directly in this folder.
  fs::path processed() const { return base() / "ProcessedPDFs"; }
  // The source path matters to the reclaim: a second job that names the same archive keeps it on
  // disk.
  void add_job(const std::string& id, const std::string& source) {
    db::get_db(app()).execute(
        "INSERT INTO jobs (id, timestamp, filename, source_path) VALUES (?, '2026-01-01 10:00:00', 'x.pdf', ?)",
        {id, source});
  }
};

TEST_F(JobSnapshotsTest, SourceSnapshotGoesToTheLibrary) {
  auto file = write_file(base() / "in" / "art.pdf", "art");
  std::string stored = db::copy_source_snapshot(app(), "j1", file.string(), "Art work.pdf");
  // Holds a value just for paths inside an object's folder, so this proves the copy went to the
  // library.
  EXPECT_TRUE(db::library_object_dir(app(), stored));
  EXPECT_EQ(fs::path(stored).filename(), "Art_work.pdf");
  // An unusable source gives an empty string here, unlike library_put_ex, which hands the path
  // back.
  for (std::string bad : {std::string(), base().string(), (base() / "missing.pdf").string()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(db::copy_source_snapshot(app(), "j1", bad, "x.pdf"), "");
  }
  EXPECT_EQ(db::copy_rip_snapshots("j1", Json::array({1, 2})), Json::array());
}

TEST_F(JobSnapshotsTest, ReclaimMeasuresAndDeletesOldCopies) {
  write_file(processed() / "RipSnapshots" / "j1" / "a" / "one", std::string(10, 'x'));
  write_file(processed() / "RipSnapshots" / "j1" / "a" / "b" / "two", std::string(20, 'x'));
  write_file(processed() / "SourceSnapshots" / "j1" / "three", std::string(30, 'x'));
  auto archive = write_file(processed() / "j1.pdf", std::string(40, 'x'));
  add_job("j1", archive.string());
  // 10 + 20 + 30 + 40 bytes in four files make 100. The job's own row still names the archive at
  // this point and does not hold it back.
  auto [files, freed] = db::reclaim_legacy_job_snapshots(app(), "j1", archive.string());
  EXPECT_EQ(files, 4);
  EXPECT_EQ(freed, 100);
  EXPECT_FALSE(fs::exists(processed() / "RipSnapshots" / "j1"));
  EXPECT_FALSE(fs::exists(processed() / "SourceSnapshots" / "j1"));
  EXPECT_FALSE(fs::exists(archive));

  // In the library, or below ProcessedPDFs in a sub-folder: not a root archive copy.
  auto lib = db::library_put(app(), write_file(base() / "in" / "x.pdf", "x").string());
  EXPECT_EQ(db::reclaim_legacy_job_snapshots(app(), "j2", lib), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(fs::exists(lib));
}

TEST_F(JobSnapshotsTest, ReclaimCountsOnlyWhatTheDiskRemoved) {
  write_file(processed() / "RipSnapshots" / "j1" / "one", std::string(10, 'x'));
  write_file(processed() / "SourceSnapshots" / "j1" / "two", std::string(20, 'x'));
  auto archive = write_file(processed() / "j1.pdf", std::string(40, 'x'));
  add_job("j1", archive.string());
  // Covers the 10-byte file alone. The refused removal does not stop the rest, so the result is 2
  // files and 20 + 40 = 60 bytes.
  faults().fail_writes_under(processed() / "RipSnapshots", EROFS);
  auto [files, freed] = db::reclaim_legacy_job_snapshots(app(), "j1", archive.string());
  faults().stop_failing();
  EXPECT_EQ(files, 2);
  EXPECT_EQ(freed, 60);
  EXPECT_TRUE(fs::exists(processed() / "RipSnapshots" / "j1" / "one"));
  EXPECT_FALSE(fs::exists(processed() / "SourceSnapshots" / "j1"));
  EXPECT_FALSE(fs::exists(archive));
}

// With two rows naming one archive, reclaiming for j1 must leave it for j2 and report nothing
// freed.
TEST_F(JobSnapshotsTest, RootArchiveNamedByAnotherJobStays) {
  auto archive = write_file(processed() / "shared.pdf", std::string(40, 'x'));
  add_job("j1", archive.string());
  add_job("j2", archive.string());
  auto [files, freed] = db::reclaim_legacy_job_snapshots(app(), "j1", archive.string());
  EXPECT_EQ(files, 0);
  EXPECT_EQ(freed, 0);
  EXPECT_TRUE(fs::exists(archive));
}

// The files named here do not exist; the paths are enough. root_archive is true for a file
// directly in ProcessedPDFs, and false for one in a sub-folder or an empty path.
TEST_F(JobSnapshotsTest, SnapshotPaths) {
  auto p = db::job_snapshot_paths(app(), "j7", (processed() / "a.pdf").string());
  EXPECT_EQ(p.rip_dir, processed() / "RipSnapshots" / "j7");
  EXPECT_EQ(p.source_dir, processed() / "SourceSnapshots" / "j7");
  EXPECT_TRUE(p.root_archive);
  EXPECT_FALSE(db::job_snapshot_paths(app(), "j7", (processed() / "Library" / "a.pdf").string()).root_archive);
  EXPECT_FALSE(db::job_snapshot_paths(app(), "j7", "").root_archive);
}

// An empty path and a missing file raise the same exception type, so a caller can handle both in
// one place.
TEST(RevealFile, MissingPathsFail) {
  EXPECT_THROW(db::reveal_file_in_file_manager(*platform::local_file_system(), ""), fs::filesystem_error);
  EXPECT_THROW(db::reveal_file_in_file_manager(*platform::local_file_system(), "/no/such/file/here"), fs::filesystem_error);
}

}  // namespace
}  // namespace tollmark::test
