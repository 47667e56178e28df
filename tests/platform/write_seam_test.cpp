// The checked writer and its test seam: a write made to fail (a full disk, a read-only disk, an
// input/output error; the n-th file or every file under a folder) comes back as a value with its
// errno and path, and never leaves a file under the name it was meant for. The disk is kept in
// memory: what the checks see is what the writes did through the seam.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_writer.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "platform/containment.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// What the disk holds, read past the faults.
bool exists_on(FileSystem& on, const fs::path& path) {
  FileStatus st;
  return !on.status(path, st);
}

std::vector<fs::path> entries_of(FileSystem& on, const fs::path& dir) {
  std::vector<FolderEntry> entries;
  on.list_folder(dir, entries);
  std::vector<fs::path> out;
  for (const auto& e : entries) out.push_back(dir / e.name);
  return out;
}

class WriteSeam : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(make_folders(*disk, dir)); }
  fs::path write_file(const fs::path& path, const std::string& text) {
    EXPECT_FALSE(make_folders(*disk, path.parent_path()));
    EXPECT_FALSE(write_file_atomic(*disk, path, text));
    return path;
  }
  std::string read_text(const fs::path& path) { return read_file(*disk, path).value_or("<none>"); }
  bool exists(const fs::path& path) { return exists_on(*disk, path); }
  size_t entries_in(const fs::path& folder) { return entries_of(*disk, folder).size(); }

  const fs::path dir = "/disk";
  const std::shared_ptr<test::MemoryFileSystem> disk = std::make_shared<test::MemoryFileSystem>();
  test::FaultyFileSystem files{disk};
};

// Every way of writing, each made to fail under a folder with each error: the error and path come
// back, the old content stays, and no temporary file is left.
TEST_F(WriteSeam, EveryWriteUnderAFailingFolderFailsWithItsCodeAndLeavesTheOldFile) {
  struct Way {
    const char* name;
    WriteError (*write)(FileSystem& files, const fs::path& target, const fs::path& source);
  };
  const Way ways[] = {
      {"atomic write", [](FileSystem& on, const fs::path& t, const fs::path&) { return write_file_atomic(on, t, "new content"); }},
      {"atomic copy", [](FileSystem& on, const fs::path& t, const fs::path& s) { return copy_file_atomic(on, s, t); }},
      {"piecewise", [](FileSystem& on, const fs::path& t, const fs::path&) {
         AtomicFile f(on, t);
         f.write("new ");
         f.write("content");
         return f.commit();
       }},
  };
  const int errors[] = {ENOSPC, EROFS, EIO};
  const fs::path source = write_file(dir / "source" / "in.txt", "new content");
  for (const auto& way : ways) {
    for (int error : errors) {
      SCOPED_TRACE(std::string(way.name) + " / " + std::to_string(error));
      const fs::path folder = dir / "target";
      remove_tree(*disk, folder);
      const fs::path target = write_file(folder / "a.txt", "old");
      files.fail_writes_under(folder, error);
      const WriteError err = way.write(files, target, source);
      files.stop_failing();
      ASSERT_TRUE(err);
      EXPECT_EQ(err.code.value(), error);
      EXPECT_EQ(err.disk_full(), error == ENOSPC);
      EXPECT_EQ(err.read_only(), error == EROFS);
      EXPECT_EQ(err.path.parent_path(), folder);
      EXPECT_EQ(read_text(target), "old");
      // A failing disk may refuse the removal of the temporary file too: what stays is then of
      // the temporary form, which the next start sweeps.
      for (const fs::path& e : entries_of(*disk, folder))
        if (e != target) {
          EXPECT_TRUE(error == EIO && is_temporary_name(e)) << e;
        }
      // Writes elsewhere go on, and the same write succeeds once the fault is gone.
      EXPECT_FALSE(way.write(files, target, source));
      EXPECT_EQ(read_text(target), "new content");
    }
  }
}

TEST_F(WriteSeam, OnlyTheNthFileFails) {
  files.fail_nth_write(2, ENOSPC);
  EXPECT_FALSE(write_file_atomic(files, dir / "1", "one"));
  const WriteError second = write_file_atomic(files, dir / "2", "two");
  EXPECT_TRUE(second.disk_full());
  EXPECT_FALSE(write_file_atomic(files, dir / "3", "three"));
  EXPECT_FALSE(exists(dir / "2"));
  EXPECT_EQ(read_text(dir / "3"), "three");
}

// A folder named through a link or with dots is the same folder; its neighbour is not.
TEST_F(WriteSeam, TheFailingFolderIsMatchedAsAFolderNotAsAPrefix) {
  make_folders(*disk, dir / "data");
  make_folders(*disk, dir / "data2");
  files.fail_writes_under(dir / "x" / ".." / "data", ENOSPC);
  EXPECT_TRUE(write_file_atomic(files, dir / "data" / "a", "a").disk_full());
  EXPECT_FALSE(write_file_atomic(files, dir / "data2" / "a", "a"));
}

// A copy cut short by a full disk midway is no file: the byte count and the close are checked.
TEST_F(WriteSeam, ACopyThatFillsTheDiskMidwayTakesNoName) {
  const std::string big(3 << 20, 'x');
  const fs::path source = write_file(dir / "big.bin", big);
  files.fail_writes_after(1 << 20, ENOSPC);
  const WriteError err = copy_file_atomic(files, source, dir / "copy.bin");
  files.stop_failing();
  EXPECT_TRUE(err.disk_full());
  EXPECT_FALSE(exists(dir / "copy.bin"));
  EXPECT_EQ(entries_in(dir), 1u);
}

// A file the caller owns under a temporary name (a hot folder's): a failed copy removes it.
TEST_F(WriteSeam, ACheckedCopyIntoACallersNameRemovesItOnFailure) {
  const fs::path source = write_file(dir / "in.pdf", "%PDF-1.7 whole");
  make_folders(*disk, dir / "hot");
  files.fail_writes_under(dir / "hot", ENOSPC);
  const WriteError err = copy_file_checked(files, source, dir / "hot" / ".part-in.pdf");
  files.stop_failing();
  EXPECT_EQ(err.code.value(), ENOSPC);
  EXPECT_EQ(entries_in(dir / "hot"), 0u);
  EXPECT_FALSE(copy_file_checked(files, source, dir / "hot" / ".part-in.pdf", OpenOptions{0644, false}, true));
  FileStatus copy, original;
  ASSERT_FALSE(disk->status(dir / "hot" / ".part-in.pdf", copy));
  ASSERT_FALSE(disk->status(source, original));
  EXPECT_EQ(copy.write_time, original.write_time);
}

// The changes of names fail as the disk would: a new folder under every error, a removal and a
// rename under all but a full disk's; what fails is left as it was, and each works again after.
TEST_F(WriteSeam, FoldersRemovalsAndRenamesUnderAFailingFolderFailWithTheirCode) {
  struct Change {
    const char* name;
    bool fails_on_full_disk;
    WriteError (*change)(FileSystem& files, const fs::path& folder);
    bool (*done)(FileSystem& on, const fs::path& folder);
  };
  const Change changes[] = {
      {"new folder", true, [](FileSystem& on, const fs::path& f) { return make_folders(on, f / "new" / "deeper"); },
       [](FileSystem& on, const fs::path& f) { return is_folder(on, f / "new" / "deeper"); }},
      {"removal", false, [](FileSystem& on, const fs::path& f) { return remove_file(on, f / "a.txt"); },
       [](FileSystem& on, const fs::path& f) { return !exists_on(on, f / "a.txt"); }},
      {"tree removal", false, [](FileSystem& on, const fs::path& f) { return remove_tree(on, f / "sub"); },
       [](FileSystem& on, const fs::path& f) { return !exists_on(on, f / "sub"); }},
      {"rename", false, [](FileSystem& on, const fs::path& f) { return rename_file(on, f / "a.txt", f / "b.txt"); },
       [](FileSystem& on, const fs::path& f) { return exists_on(on, f / "b.txt") && !exists_on(on, f / "a.txt"); }},
      {"durable rename", false, [](FileSystem& on, const fs::path& f) { return rename_durably(on, f / "a.txt", f / "b.txt"); },
       [](FileSystem& on, const fs::path& f) { return exists_on(on, f / "b.txt") && !exists_on(on, f / "a.txt"); }},
  };
  for (const auto& change : changes) {
    for (int error : {ENOSPC, EROFS, EIO}) {
      SCOPED_TRACE(std::string(change.name) + " / " + std::to_string(error));
      const fs::path folder = dir / "target";
      remove_tree(*disk, folder);
      write_file(folder / "a.txt", "old");
      write_file(folder / "sub" / "c.txt", "old");
      files.fail_writes_under(folder, error);
      const WriteError err = change.change(files, folder);
      files.stop_failing();
      if (error == ENOSPC && !change.fails_on_full_disk) {
        EXPECT_FALSE(err) << err.describe();
        EXPECT_TRUE(change.done(*disk, folder));
        continue;
      }
      ASSERT_TRUE(err);
      EXPECT_EQ(err.code.value(), error);
      EXPECT_TRUE(platform::lies_within(err.path.string(), folder.string())) << err.path;
      EXPECT_FALSE(change.done(*disk, folder));
      EXPECT_EQ(read_text(folder / "a.txt"), "old");
      EXPECT_EQ(read_text(folder / "sub" / "c.txt"), "old");
      EXPECT_FALSE(change.change(files, folder));
      EXPECT_TRUE(change.done(*disk, folder));
    }
  }
}

// A folder that is there already, and a name that is not, are no change: nothing fails.
TEST_F(WriteSeam, NoChangeOfNamesIsNoFailure) {
  make_folders(*disk, dir / "here");
  files.fail_writes_under(dir, EROFS);
  EXPECT_FALSE(make_folders(files, dir / "here"));
  EXPECT_FALSE(remove_file(files, dir / "gone.txt"));
  EXPECT_FALSE(remove_tree(files, dir / "gone"));
  EXPECT_EQ(make_folders(files, dir / "here" / "new").code.value(), EROFS);
}

// Once a byte budget has run out, a new folder fails as a full disk's would; removals go on.
TEST_F(WriteSeam, ASpentByteBudgetFailsNewFolders) {
  const fs::path old = write_file(dir / "old.txt", "old");
  files.fail_writes_after(0, ENOSPC);
  EXPECT_TRUE(make_folders(files, dir / "new").disk_full());
  EXPECT_FALSE(remove_file(files, old));
  files.stop_failing();
  EXPECT_FALSE(exists(dir / "new"));
  EXPECT_FALSE(exists(old));
}

TEST_F(WriteSeam, AFailureThrownDeepIsFoundNestedInAnotherError) {
  try {
    try {
      throw_if_failed(WriteError{std::error_code(ENOSPC, std::generic_category()), dir / "x"});
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error("publish failed"));
    }
  } catch (const std::exception& e) {
    const auto found = write_failure_in(e);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->disk_full());
    EXPECT_EQ(found->path, dir / "x");
  }
  EXPECT_FALSE(write_failure_in(std::runtime_error("other")));
}

}  // namespace
}  // namespace tollmark::platform
