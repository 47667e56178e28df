// The file system as the program sees it: the machine's own and the in-memory one answer every
// call alike (the same errno for the same misstep), reads and links fail where a test names them,
// a link is a name a power cut can take back, and a unique file is claimed whole or not at all.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/power_cut_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(FileSystem& on, const fs::path& dir) {
  std::vector<FolderEntry> entries;
  EXPECT_FALSE(on.list_folder(dir, entries));
  std::set<std::string> out;
  for (const auto& e : entries) out.insert(e.name + (e.kind == FileKind::folder ? "/" : ""));
  return out;
}

int code(const std::error_code& ec) { return ec.value(); }

// One walk of calls, each answered with its errno (0: done) or a value it gave, on the file system
// `on` below the folder `root`.
std::vector<std::string> walk(FileSystem& on, const fs::path& root) {
  const fs::path a = root / "a";
  std::vector<std::string> out;
  const auto step = [&out](const std::string& what, int err) { out.push_back(what + " " + std::to_string(err)); };
  step("new folder", code(on.make_folder(a)));
  step("the same folder again", code(on.make_folder(a)));
  step("a folder in a missing one", code(on.make_folder(root / "x" / "y")));
  step("a write", write_file_atomic(on, a / "f", "hello").code.value());
  std::unique_ptr<WritableFile> w;
  step("a new file on a taken name", code(on.open_for_writing(a / "f", OpenFor::new_file, 0644, w)));
  step("an existing file that is not", code(on.open_for_writing(a / "g", OpenFor::existing, 0644, w)));
  step("a link", code(on.link(a / "f", a / "h")));
  step("a link on a taken name", code(on.link(a / "f", a / "h")));
  step("a link of a missing file", code(on.link(a / "nothing", a / "k")));
  FileStatus f, h;
  step("a look", code(on.status(a / "f", f)));
  step("a look at its link", code(on.status(a / "h", h)));
  out.push_back("size " + std::to_string(h.size) + (h.inode == f.inode && h.device == f.device ? " one file" : " two files"));
  out.push_back(std::string("kind ") + (f.kind == FileKind::file ? "file" : "other"));
  std::string text;
  step("a read of the link", code(read_whole_file(on, a / "h", text)));
  out.push_back("read " + text);
  step("a read of a folder", code(read_whole_file(on, a, text)));
  step("a read of a missing file", code(read_whole_file(on, a / "nothing", text)));
  step("a look at a missing name", code(on.status(a / "nothing", f)));
  step("a no-replace rename onto a name", code(on.rename_new(a / "h", a / "f")));
  step("a rename", code(on.rename(a / "h", a / "i")));
  step("a rename of a missing name", code(on.rename(a / "h", a / "j")));
  step("a removal of a full folder", code(on.remove(a)));
  step("a removal of a missing name", code(on.remove(a / "nothing")));
  step("a sync of a missing folder", code(on.sync_folder(root / "missing")));
  step("a folder in place of a file", code(on.make_folder(a / "f")));
  step("a write below a file", write_file_atomic(on, a / "f" / "x", "x").code.value());
  step("a sub-folder", code(on.make_folder(a / "sub")));
  step("a write in it", write_file_atomic(on, a / "sub" / "s", "s").code.value());
  std::string listed;
  for (const auto& name : names_in(on, a)) listed += name + " ";
  out.push_back("listed " + listed);
  step("a mode", set_file_mode(on, a / "f", 0600).code.value());
  step("times", set_file_times(on, a / "f", 1.5e9 + 0.25).code.value());
  step("a look after them", code(on.status(a / "f", f)));
  out.push_back("mode " + std::to_string(f.mode) + " written " + std::to_string(epoch_seconds(f.write_time)) + " read " +
                std::to_string(epoch_seconds(f.access_time)));
  step("a folder's times", set_file_times(on, a / "sub", 1.25e9).code.value());
  step("a look at the folder", code(on.status(a / "sub", f)));
  out.push_back("folder written " + std::to_string(epoch_seconds(f.write_time)));
  step("a new owner-only file", code(on.open_for_writing(a / "m", OpenFor::new_file, 0600, w)));
  if (w) step("its close", code(w->close()));
  step("a copied time", code(on.copy_write_time(a / "f", a / "m")));
  step("a look at the copy", code(on.status(a / "m", f)));
  out.push_back("new mode " + std::to_string(f.mode & 0777) + " written " + std::to_string(epoch_seconds(f.write_time)));
  step("a copied time of a missing file", code(on.copy_write_time(a / "nothing", a / "m")));
  step("a look at a file itself", code(on.link_status(a / "m", f)));
  out.push_back(std::string("itself ") + (f.kind == FileKind::file ? "file" : "other"));
  step("a look at a folder itself", code(on.link_status(a / "sub", f)));
  out.push_back(std::string("itself ") + (f.kind == FileKind::folder ? "folder" : "other"));
  step("a look at a missing name itself", code(on.link_status(a / "nothing", f)));
  step("a mode of a missing name", set_file_mode(on, a / "nothing", 0600).code.value());
  step("times of a missing name", set_file_times(on, a / "nothing", 1.5e9).code.value());
  step("a folder renamed", code(on.rename(a / "sub", a / "moved")));
  step("a read in the moved folder", code(read_whole_file(on, a / "moved" / "s", text)));
  step("a tree removal", code(on.remove_tree(a)));
  step("a look at the removed tree", code(on.status(a, f)));
  step("a tree removal of nothing", code(on.remove_tree(a)));
  return out;
}

TEST(FileSystems, TheLocalDiskAndTheMemoryOneAnswerAlike) {
  test::TempDir dir;
  test::MemoryFileSystem memory;
  ASSERT_FALSE(make_folders(memory, "/disk"));
  const std::vector<std::string> local = walk(*local_file_system(), dir.path());
  EXPECT_EQ(walk(memory, "/disk"), local);
  // The walk itself says what the disk does, so a wrong answer on both is caught too.
  EXPECT_EQ(local[1], "the same folder again " + std::to_string(EEXIST));
  EXPECT_EQ(local[11], "size 5 one file");
  EXPECT_EQ(local[14], "read hello");
  EXPECT_EQ(local[21], "a removal of a full folder " + std::to_string(ENOTEMPTY));
  const auto said = [&local](const std::string& line) { return std::find(local.begin(), local.end(), line) != local.end(); };
  EXPECT_TRUE(said("mode 384 written 1500000000.250000 read 1500000000.250000"));
  EXPECT_TRUE(said("folder written 1250000000.000000"));
  EXPECT_TRUE(said("new mode 384 written 1500000000.250000"));
  EXPECT_TRUE(said("a look at a missing name itself " + std::to_string(ENOENT)));
  EXPECT_TRUE(said("a mode of a missing name " + std::to_string(ENOENT)));
}

// A mode or time change is refused as the disk would refuse it (a read-only disk, a file of
// another owner; a full disk takes it), leaves the file as it was, and is refused once the power
// is cut.
TEST(FileSystems, ModesAndTimesFailAsTheDiskWould) {
  auto memory = std::make_shared<test::MemoryFileSystem>();
  test::FaultyFileSystem files(memory);
  ASSERT_FALSE(make_folders(files, "/d"));
  ASSERT_FALSE(write_file_atomic(files, "/d/f", "f"));
  ASSERT_FALSE(set_file_mode(files, "/d/f", 0644));
  FileStatus before, after;
  ASSERT_FALSE(memory->status("/d/f", before));
  files.fail_writes_under("/d", EROFS);
  EXPECT_EQ(set_file_mode(files, "/d/f", 0600).code.value(), EROFS);
  const WriteError stamped = set_file_times(files, "/d/f", 1.0e9);
  EXPECT_EQ(stamped.code.value(), EROFS);
  EXPECT_EQ(stamped.path, "/d/f");
  files.stop_failing();
  files.fail_modes_and_times(EPERM);
  EXPECT_EQ(set_file_mode(files, "/d/f", 0600).code.value(), EPERM);
  ASSERT_FALSE(memory->status("/d/f", after));
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.write_time, before.write_time);
  files.stop_failing();
  files.fail_writes_under("/d", ENOSPC);
  EXPECT_FALSE(set_file_mode(files, "/d/f", 0600));
  EXPECT_FALSE(set_file_times(files, "/d/f", 1.0e9));

  test::TempDir dir;
  const fs::path f = test::write_file(dir / "f", "f");
  test::PowerCutFileSystem cut;
  EXPECT_FALSE(set_file_mode(cut, f, 0600));
  cut.cut_power();
  EXPECT_EQ(set_file_mode(cut, f, 0644).code.value(), EIO);
  EXPECT_EQ(set_file_times(cut, f, 1.0e9).code.value(), EIO);
  cut.power_on();
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Reads fail where a test names them, and only there; a removal whose look fails is still tried
// (never taken for done), and a copy from a source that cannot be read tells the read's error.
TEST(FileSystems, ReadsFailUnderTheFolderATestNames) {
  auto memory = std::make_shared<test::MemoryFileSystem>();
  test::FaultyFileSystem files(memory);
  ASSERT_FALSE(write_file_atomic(files, "/in.txt", "in"));
  ASSERT_FALSE(make_folders(files, "/bad"));
  ASSERT_FALSE(write_file_atomic(files, "/bad/f", "f"));
  files.fail_reads_under("/bad", EIO);
  std::string text;
  FileStatus st;
  std::vector<FolderEntry> entries;
  EXPECT_EQ(read_whole_file(files, "/bad/f", text).value(), EIO);
  EXPECT_EQ(files.status("/bad/f", st).value(), EIO);
  EXPECT_EQ(files.list_folder("/bad", entries).value(), EIO);
  EXPECT_FALSE(is_file(files, "/bad/f"));
  EXPECT_FALSE(read_whole_file(files, "/in.txt", text));
  EXPECT_EQ(text, "in");
  const WriteError copy = copy_file_atomic(files, "/bad/f", "/copy");
  EXPECT_EQ(copy.code.value(), EIO);
  EXPECT_EQ(copy.path, "/bad/f");
  EXPECT_FALSE(is_file(*memory, "/copy"));
  EXPECT_FALSE(remove_file(files, "/bad/f"));
  EXPECT_FALSE(is_file(*memory, "/bad/f"));
  files.stop_failing();
  EXPECT_EQ(names_in(files, "/bad"), std::set<std::string>{});
}

// A link is a new name: a full disk refuses it as it does a new folder; a disk that cannot share
// files refuses every link, and says so in a way a caller can tell from a full disk.
TEST(FileSystems, LinksFailAsTheDiskWould) {
  auto memory = std::make_shared<test::MemoryFileSystem>();
  test::FaultyFileSystem files(memory);
  ASSERT_FALSE(make_folders(files, "/full"));
  ASSERT_FALSE(write_file_atomic(files, "/f", "f"));
  files.fail_writes_under("/full", ENOSPC);
  const WriteError full = link_file(files, "/f", "/full/f");
  EXPECT_TRUE(full.disk_full());
  EXPECT_FALSE(cannot_link(full));
  EXPECT_FALSE(link_file(files, "/f", "/g"));
  files.stop_failing();
  files.fail_links(EXDEV);
  const WriteError elsewhere = link_file(files, "/f", "/h");
  EXPECT_TRUE(cannot_link(elsewhere));
  EXPECT_FALSE(elsewhere.disk_full());
  EXPECT_EQ(names_in(*memory, "/"), (std::set<std::string>{"f", "full/", "g"}));
}

// A link whose folder was never synced is gone after a cut, the file it names kept; one whose
// folder was synced stays.
TEST(FileSystems, APowerCutTakesBackALinkItsFolderNeverSynced) {
  test::TempDir dir;
  test::PowerCutFileSystem files;
  ASSERT_FALSE(write_file_atomic(files, dir / "f", "f"));
  ASSERT_FALSE(link_file(files, dir / "f", dir / "kept"));
  ASSERT_FALSE(files.sync_folder(dir.path()));
  ASSERT_FALSE(link_file(files, dir / "f", dir / "lost"));
  files.cut_power();
  files.power_on();
  EXPECT_EQ(test::read_text(dir / "f"), "f");
  EXPECT_EQ(test::read_text(dir / "kept"), "f");
  EXPECT_FALSE(fs::exists(dir / "lost"));
}

// A unique file is a new empty file of its own (never a taken name, owner-only); on a full disk
// nothing is left.
TEST(FileSystems, AUniqueFileIsClaimedWholeOrNotAtAll) {
  test::TempDir dir;
  fs::path one, two;
  ASSERT_FALSE(create_unique_file(*local_file_system(), dir.path(), "copy-", ".pdf", one));
  ASSERT_FALSE(create_unique_file(*local_file_system(), dir.path(), "copy-", ".pdf", two));
  EXPECT_NE(one, two);
  EXPECT_EQ(one.parent_path(), dir.path());
  EXPECT_EQ(one.filename().string().rfind("copy-", 0), 0u);
  EXPECT_EQ(one.extension(), ".pdf");
  EXPECT_EQ(fs::file_size(one), 0u);
  EXPECT_EQ(fs::status(one).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto memory = std::make_shared<test::MemoryFileSystem>();
  test::FaultyFileSystem files(memory);
  ASSERT_FALSE(make_folders(files, "/tmp"));
  for (int error : {ENOSPC, EROFS}) {
    SCOPED_TRACE(error);
    files.fail_writes_under("/tmp", error);
    fs::path made;
    const WriteError err = create_unique_file(files, "/tmp", "copy-", ".pdf", made);
    EXPECT_EQ(err.code.value(), error);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(names_in(*memory, "/tmp"), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace tollmark::platform
