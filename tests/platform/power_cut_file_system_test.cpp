// The power-cut file system of the tests: what a cut leaves of files, folders and renames, by what
// was synced, and of a database SQLite writes itself.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/database.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reserve.hpp"
#include "platform/file_writer.hpp"
#include "support/power_cut_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_file;

class PowerCut : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<test::PowerCutFileSystem> power = std::make_shared<test::PowerCutFileSystem>();
  test::PowerCutFileSystem& files = *power;

  // A new file written through the file system; the file synced when `sync`, its folder when
  // `sync_folder`.
  fs::path written(const fs::path& path, const std::string& content, bool sync, bool sync_folder = true) {
    FileWriter w(files);
    EXPECT_FALSE(w.open(path));
    EXPECT_FALSE(w.write(content.data(), content.size()));
    if (sync) {
      EXPECT_FALSE(w.sync());
    }
    EXPECT_FALSE(w.close());
    if (sync_folder) {
      EXPECT_FALSE(files.sync_folder(path.parent_path()));
    }
    return path;
  }
  void cut() {
    files.cut_power();
    files.power_on();
  }
  size_t entries(const fs::path& folder) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST_F(PowerCut, AFileKeepsWhatItsLastSyncHeldAndANeverSyncedOneIsEmpty) {
  const fs::path synced_then_more = dir / "a.txt";
  {
    FileWriter w(files);
    ASSERT_FALSE(w.open(synced_then_more));
    ASSERT_FALSE(w.write("one", 3));
    ASSERT_FALSE(w.sync());
    ASSERT_FALSE(w.write(" two", 4));
    ASSERT_FALSE(w.close());
  }
  ASSERT_FALSE(files.sync_folder(dir.path()));
  const fs::path never_synced = written(dir / "b.txt", "content", false);
  const fs::path synced = written(dir / "c.txt", "content", true);
  // A file that was there before the file system saw it counts as synced as it was: a change in
  // place without a sync is lost, and so is the truncation of a replacing open.
  const fs::path changed_in_place = write_file(dir / "d.txt", "old bytes");
  {
    FileWriter w(files);
    ASSERT_FALSE(w.open_existing(changed_in_place));
    ASSERT_FALSE(w.write_at("NEW", 3, 0));
    ASSERT_FALSE(w.close());
  }
  const fs::path truncated = write_file(dir / "e.txt", "old bytes");
  {
    FileWriter w(files);
    ASSERT_FALSE(w.open(truncated));
    ASSERT_FALSE(w.close());
  }
  ASSERT_EQ(read_text(synced_then_more), "one two");
  ASSERT_EQ(read_text(changed_in_place), "NEW bytes");

  cut();
  EXPECT_EQ(read_text(synced_then_more), "one");
  EXPECT_TRUE(fs::exists(never_synced));
  EXPECT_EQ(read_text(never_synced), "");
  EXPECT_EQ(read_text(synced), "content");
  EXPECT_EQ(read_text(changed_in_place), "old bytes");
  EXPECT_EQ(read_text(truncated), "old bytes");
}

TEST_F(PowerCut, ANewNameItsFolderNeverSyncedIsGoneAndARemovalStandsOnlyWhenSynced) {
  ASSERT_FALSE(make_new_folder(files, dir / "kept"));
  ASSERT_FALSE(files.sync_folder(dir.path()));
  const fs::path kept = written(dir / "kept" / "k.txt", "kept", true);
  const fs::path removed = written(dir / "kept" / "r.txt", "removed", true);
  ASSERT_FALSE(remove_durably(files, removed));  // its folder synced: before the names below
  // Synced files whose names their folder never synced: one beside the kept file, one in a new
  // folder whose own name was never synced.
  const fs::path loose = written(dir / "kept" / "loose.txt", "x", true, false);
  // The file system's own call: a new folder's name, not yet synced into its parent (the
  // program's make_new_folder syncs it).
  ASSERT_FALSE(files.make_folder(dir / "kept" / "new"));
  const fs::path inside_new = written(dir / "kept" / "new" / "n.txt", "inside", true);
  ASSERT_EQ(create_reserved_file(files, dir / "kept" / "reserved.bin", 4096), 0);
  // A tree removed durably (in a folder of its own, whose sync takes nothing else along): gone for
  // good.
  ASSERT_FALSE(make_new_folder(files, dir / "durable"));
  ASSERT_FALSE(make_new_folder(files, dir / "durable" / "gone"));
  ASSERT_FALSE(make_new_folder(files, dir / "durable" / "gone" / "sub"));
  written(dir / "durable" / "gone" / "sub" / "g.txt", "removed for good", true);
  ASSERT_FALSE(remove_tree_durably(files, dir / "durable" / "gone"));
  // Removals whose folders were never synced after: a file (written since its last sync), and a
  // tree, both back as synced.
  ASSERT_FALSE(make_new_folder(files, dir / "other"));
  const fs::path undone = written(dir / "other" / "u.txt", "synced", true);
  {
    FileWriter w(files);
    ASSERT_FALSE(w.open_existing(undone));
    ASSERT_FALSE(w.write_at("NOT", 3, 0));
    ASSERT_FALSE(w.close());
  }
  ASSERT_FALSE(remove_file(files, undone));
  ASSERT_FALSE(make_new_folder(files, dir / "tree"));
  ASSERT_FALSE(make_new_folder(files, dir / "tree" / "sub"));
  const fs::path in_tree = written(dir / "tree" / "sub" / "t.txt", "in the tree", true);
  ASSERT_FALSE(remove_tree(files, dir / "tree"));

  cut();
  EXPECT_EQ(read_text(kept), "kept");
  EXPECT_FALSE(fs::exists(loose));
  EXPECT_FALSE(fs::exists(dir / "kept" / "new"));
  EXPECT_FALSE(fs::exists(dir / "kept" / "reserved.bin"));
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(entries(dir / "kept"), 1u);
  EXPECT_EQ(read_text(undone), "synced");
  EXPECT_EQ(read_text(in_tree), "in the tree");
  EXPECT_TRUE(fs::is_directory(dir / "durable"));
  EXPECT_FALSE(fs::exists(dir / "durable" / "gone"));
}

// What the journal holds for a cut stays within its bound: the oldest removal beyond it, and one
// too large for the room left, reached the disk; the newest are put back.
TEST(PowerCutBound, RemovalsBeyondTheJournalsBoundStayRemoved) {
  TempDir dir;
  constexpr uint64_t bound = 1 << 20;
  test::PowerCutFileSystem files(platform::local_file_system(), bound);
  const auto synced = [&](const std::string& name, size_t size) {
    const fs::path path = dir / name;
    const std::string content(size, name[0]);
    FileWriter w(files);
    EXPECT_FALSE(w.open(path));
    EXPECT_FALSE(w.write(content.data(), content.size()));
    EXPECT_FALSE(w.sync());
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(files.sync_folder(dir.path()));
    return path;
  };
  const fs::path oldest = synced("a", 400 << 10), kept1 = synced("b", 400 << 10), kept2 = synced("c", 400 << 10);
  const fs::path large = synced("large", 2 << 20);
  for (const fs::path& p : {oldest, kept1, kept2, large}) {
    ASSERT_FALSE(remove_file(files, p));
    EXPECT_LE(files.held_bytes(), bound);
  }
  files.cut_power();
  files.power_on();
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(large));
  EXPECT_TRUE(read_text(kept1) == std::string(400 << 10, 'b'));
  EXPECT_TRUE(read_text(kept2) == std::string(400 << 10, 'c'));
}

// Given folders to journal (the program folder, a shop's art folder), a cut undoes what was not
// synced in each of them and leaves every other folder as it stands.
TEST(PowerCutFolders, OnlyTheJournaledFoldersLoseWhatWasNotSynced) {
  TempDir dir;
  for (const char* f : {"program", "art", "elsewhere"}) fs::create_directories(dir / f);
  PowerCutFileSystem files(local_file_system(), {dir / "program", dir / "art/"});
  for (const char* f : {"program", "art", "elsewhere"}) {
    FileWriter w(files);
    ASSERT_FALSE(w.open(dir / f / "new.pdf"));
    ASSERT_FALSE(w.write("%PDF", 4));
    ASSERT_FALSE(w.sync());
    ASSERT_FALSE(w.close());
    ASSERT_FALSE(files.rename(dir / f / "new.pdf", dir / f / "placed.pdf"));
  }
  files.cut_power();
  files.power_on();
  EXPECT_FALSE(fs::exists(dir / "program" / "placed.pdf"));
  EXPECT_FALSE(fs::exists(dir / "art" / "placed.pdf"));
  EXPECT_EQ(read_text(dir / "elsewhere" / "placed.pdf"), "%PDF");
}

// The folders the program makes are synced into their parents: a file saved durably in a new
// folder (a designer document's) is there after a cut.
TEST_F(PowerCut, AFileSavedInAFolderTheProgramMadeSurvivesACut) {
  ASSERT_FALSE(make_folders(files, dir / "docs" / "one"));
  const fs::path saved = written(dir / "docs" / "one" / "doc.json", "{}", true);
  cut();
  EXPECT_EQ(read_text(saved), "{}");
}

TEST_F(PowerCut, ARenameStandsOnlyWhereItsFoldersWereSynced) {
  // A folder renamed with nothing synced comes back under its first name, with its files and what
  // was synced in them under the new name.
  ASSERT_FALSE(make_folders(files, dir / "g" / "f1"));
  ASSERT_FALSE(files.sync_folder(dir / "g"));
  const fs::path in_folder = written(dir / "g" / "f1" / "in.txt", "in", true);
  ASSERT_FALSE(rename_file(files, dir / "g" / "f1", dir / "g" / "f2"));
  {
    FileWriter w(files);
    ASSERT_FALSE(w.open_existing(dir / "g" / "f2" / "in.txt"));
    ASSERT_FALSE(w.write_at("IN", 2, 0));
    ASSERT_FALSE(w.sync());
    ASSERT_FALSE(w.close());
  }
  const fs::path moved = written(dir / "moved.txt", "moved", true);
  // An atomic write syncs the file and its folder: its new content stands. One told not to sync
  // is undone, the old content back and no temporary file left.
  const fs::path durable = write_file(dir / "durable.json", "old");
  const fs::path loose = write_file(dir / "loose.json", "old");
  ASSERT_FALSE(write_file_atomic(files, durable, "new"));
  AtomicWriteOptions not_synced;
  not_synced.durable = false;
  ASSERT_FALSE(write_file_atomic(files, loose, "new", not_synced));
  // A plain rename over a file, no folder synced: the old file is back under the target, the
  // moved one under its first name.
  const fs::path target = write_file(dir / "target.txt", "target");
  ASSERT_FALSE(rename_file(files, moved, target));
  // Between folders: a durable rename syncs the target's folder, so the file is under its new
  // name and, its first folder never synced, under its old one too; a rename whose source's
  // folder alone was synced loses the file.
  for (const char* sub : {"x1", "y1", "x2", "y2"}) fs::create_directories(dir / sub);
  const fs::path both = written(dir / "x1" / "both.txt", "both", true);
  ASSERT_FALSE(rename_durably(files, both, dir / "y1" / "both.txt"));
  const fs::path lost = written(dir / "x2" / "lost.txt", "lost", true);
  ASSERT_FALSE(rename_file(files, lost, dir / "y2" / "lost.txt"));
  ASSERT_FALSE(files.sync_folder(dir / "x2"));

  cut();
  EXPECT_FALSE(fs::exists(dir / "g" / "f2"));
  EXPECT_EQ(read_text(in_folder), "IN");
  EXPECT_EQ(read_text(durable), "new");
  EXPECT_EQ(read_text(loose), "old");
  EXPECT_EQ(read_text(moved), "moved");
  EXPECT_EQ(read_text(target), "target");
  EXPECT_EQ(read_text(both), "both");
  EXPECT_EQ(read_text(dir / "y1" / "both.txt"), "both");
  EXPECT_FALSE(fs::exists(lost));
  EXPECT_FALSE(fs::exists(dir / "y2" / "lost.txt"));
  // Nothing but the files and folders named above: no temporary file of the atomic writes.
  EXPECT_EQ(entries(dir.path()), 9u);
}

TEST_F(PowerCut, WithThePowerOffNothingIsChangedUntilItComesBack) {
  const fs::path kept = written(dir / "kept.txt", "kept", true);
  FileWriter open_before(files);
  ASSERT_FALSE(open_before.open_existing(kept));
  files.cut_power();
  EXPECT_EQ(write_file_atomic(files, kept, "new").code.value(), EIO);
  EXPECT_EQ(make_new_folder(files, dir / "new").code.value(), EIO);
  EXPECT_EQ(remove_file(files, kept).code.value(), EIO);
  EXPECT_EQ(open_before.write_at("NEW", 3, 0).value(), EIO);
  EXPECT_EQ(files.database_change(dir / "jobs.db", DatabaseChange::write).value(), EIO);
  EXPECT_EQ(read_text(kept), "kept");
  EXPECT_EQ(entries(dir.path()), 1u);
  // Armed for a file: the power goes as the program opens it (or a temporary file for it).
  files.power_on();
  files.cut_power_before_writing(kept);
  ASSERT_FALSE(write_file_atomic(files, dir / "other.json", "other"));
  EXPECT_EQ(write_file_atomic(files, kept, "new").code.value(), EIO);
  EXPECT_EQ(write_file_atomic(files, dir / "later.json", "later").code.value(), EIO);
  EXPECT_EQ(read_text(kept), "kept");
  EXPECT_EQ(read_text(dir / "other.json"), "other");
  // Back on, what is on the disk counts as synced: a cut at once changes nothing.
  files.power_on();
  const fs::path unseen = write_file(dir / "unseen.txt", "unseen");
  ASSERT_FALSE(write_file_atomic(files, kept, "newer"));
  cut();
  EXPECT_EQ(read_text(kept), "newer");
  EXPECT_EQ(read_text(unseen), "unseen");
}

// SQLite writes the database's files itself: a committed transaction stands when SQLite synced
// it, and is lost when it did not.
TEST_F(PowerCut, ADatabaseKeepsWhatSQLiteSynced) {
  core::Database database(dir / "jobs.db");
  database.use_files(power);
  // SQLite syncs the folder at the first sync of a journal it made, which keeps this name too.
  const fs::path beside = written(dir / "beside.txt", "beside", true, false);
  {
    core::Connection c = database.open();
    c.execute("CREATE TABLE t (v TEXT)");
    c.execute("INSERT INTO t VALUES ('synced')");
    c.execute("PRAGMA synchronous = OFF");
    c.execute("INSERT INTO t VALUES ('never synced')");
    ASSERT_EQ(c.query("SELECT v FROM t").size(), 2u);
    files.cut_power();
  }  // closed with the power off: its checkpoint reaches nothing
  files.power_on();
  core::Connection c = database.open();
  const auto rows = c.query("SELECT v FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["v"], "synced");
  EXPECT_EQ(c.scalar("PRAGMA quick_check")->get<std::string>(), "ok");
  EXPECT_EQ(read_text(beside), "beside");
}

}  // namespace
}  // namespace tollmark::platform
