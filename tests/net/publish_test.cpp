#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/net_errors.hpp"
#include "net/placement_starts.hpp"
#include "net/publish.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::net {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::set_age;
using test::TempDir;
using test::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The machine's own file system, for the placements a test does not make fail.
platform::FileSystem& files() { return *platform::local_file_system(); }

// The machine's own file system, but every change of times refused.
class TimesRefused : public platform::FileSystemWrapper {
 public:
  TimesRefused() : FileSystemWrapper(platform::local_file_system()) {}
  std::error_code set_times(const fs::path&, fs::file_time_type, fs::file_time_type) override {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
};

bool has_temp(const fs::path& dir) {
  for (auto& n : names_in(dir))
    if (n.find(PUBLISH_TEMP_SUFFIX) != std::string::npos) return true;
  return false;
}

TEST(Publish, SplitAndNumberedNames) {
  struct Case {
    const char* name;
    std::string input;
    std::string second;
  };
  std::vector<Case> cases = {
      {"plain", "Part_A.isi", "Part_A_2.isi"},
      {"no dot", "README", "README_2"},
      {"two dots", "archive.tar.gz", "archive.tar_2.gz"},
      {"leading dot", ".hidden", ".hidden_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_name(c.input, 2), c.second);
    EXPECT_EQ(numbered_name(c.input, 1), c.input);
  }
}

TEST(Publish, PublishNewFileTakesTheFirstFreeName) {
  TempDir dir;
  auto src = write_file(dir / "src/a.pdf", "new");
  write_file(dir / "out/a.pdf", "one");
  write_file(dir / "out/a_2.pdf", "two");
  set_age(src, 7200);
  auto used = publish_new_file(files(), src, dir / "out", "a.pdf");
  EXPECT_EQ(used, dir / "out/a_3.pdf");
  EXPECT_EQ(read_text(dir / "out/a.pdf"), "one");
  EXPECT_EQ(read_text(dir / "out/a_2.pdf"), "two");
  EXPECT_EQ(read_text(used), "new");
  EXPECT_EQ(fs::last_write_time(used), fs::last_write_time(src));
  EXPECT_TRUE(fs::exists(src));
  EXPECT_FALSE(has_temp(dir / "out"));
}

TEST(Publish, NoFreeNameLeavesNoTemporaryFile) {
  TempDir dir;
  auto src = write_file(dir / "src/a.pdf", "new");
  write_file(dir / "out/a.pdf", "x");
  for (int n = 2; n < PLACE_NAME_LIMIT; ++n) write_file(dir / "out" / numbered_name("a.pdf", n), "x");
  try {
    publish_new_file(files(), src, dir / "out", "a.pdf");
    FAIL() << "expected an error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err_no, EEXIST);
    EXPECT_NE(std::string(e.what()).find("no free name"), std::string::npos);
    EXPECT_EQ(e.filename, (dir / "out/a.pdf").string());
    EXPECT_EQ(net_error_code(e), "unknown");
  }
  EXPECT_FALSE(has_temp(dir / "out"));
}

TEST(Publish, PublishFileReplacesAndKeepsTimes) {
  TempDir dir;
  auto src = write_file(dir / "src/seed.isi", "new content");
  ::chmod(src.c_str(), 0640);
  set_age(src, 5000);
  write_file(dir / "out/seed.isi", "old");
  auto final_path = publish_file(files(), src, dir / "out", "seed.isi");
  EXPECT_EQ(final_path, dir / "out/seed.isi");
  EXPECT_EQ(read_text(final_path), "new content");
  EXPECT_EQ(fs::last_write_time(final_path), fs::last_write_time(src));
  EXPECT_EQ(fs::status(final_path).permissions(), fs::status(src).permissions());
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"seed.isi"});
}

TEST(Publish, ReadOnlyTargetIsInUseAndUntouched) {
  TempDir dir;
  auto src = write_file(dir / "src/a.isi", "new");
  auto target = write_file(dir / "out/a.isi", "old");
  ::chmod(target.c_str(), 0444);
  try {
    publish_file(files(), src, dir / "out", "a.isi");
    FAIL() << "expected an error";
  } catch (const OsError& e) {
    EXPECT_EQ(net_error_code(e), "target_in_use");
  }
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"a.isi"});
}

// A copy that cannot take its source's mode is no publish: the error is told, the file there stays
// and no temporary copy is left. Times that cannot be set leave the placed copy standing, and say so.
TEST(Publish, AModeNotTakenFailsThePublishAndTimesNotTakenAreLogged) {
  TempDir dir;
  auto src = write_file(dir / "src/seed.isi", "new");
  write_file(dir / "out/seed.isi", "old");
  test::FaultyFileSystem faults;
  faults.fail_modes_and_times(EPERM);
  try {
    publish_file(faults, src, dir / "out", "seed.isi");
    FAIL() << "expected an error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err_no, EPERM);
  }
  EXPECT_EQ(read_text(dir / "out/seed.isi"), "old");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"seed.isi"});

  test::LogCapture log;
  TimesRefused times;
  EXPECT_EQ(publish_file(times, src, dir / "out", "seed.isi"), dir / "out/seed.isi");
  EXPECT_EQ(read_text(dir / "out/seed.isi"), "new");
  EXPECT_TRUE(log.contains("its source's times")) << log.text();
}

// The printer's folder full, read-only or failing: the publish fails with that errno and the file
// there stays as it was, for a replacing and a new-name publish. No temporary copy is left, but
// where the failing disk refuses its removal too: then it stays under its temporary name (never
// the final one) for a later sweep.
TEST(Publish, AFailingWriteInThePrinterFolderKeepsItsErrnoAndLeavesTheFolderAlone) {
  TempDir dir;
  auto src = write_file(dir / "src/a.isi", std::string(100000, 'n'));
  auto target = write_file(dir / "out/a.isi", "old");
  test::FaultyFileSystem faults;
  for (int error : {ENOSPC, EROFS, EIO}) {
    for (bool new_name : {false, true}) {
      SCOPED_TRACE(std::to_string(error) + (new_name ? " new name" : " replacing"));
      faults.fail_writes_under(dir / "out", error);
      try {
        new_name ? publish_new_file(faults, src, dir / "out", "a.isi") : publish_file(faults, src, dir / "out", "a.isi");
        ADD_FAILURE() << "expected an error";
      } catch (const OsError& e) {
        EXPECT_EQ(e.err_no, error) << e.what();
      }
      faults.stop_failing();
      EXPECT_EQ(read_text(target), "old");
      std::vector<std::string> left = names_in(dir / "out");
      if (error == EIO) std::erase_if(left, [](const std::string& n) { return n.ends_with(PUBLISH_TEMP_SUFFIX); });
      EXPECT_EQ(left, std::vector<std::string>{"a.isi"});
    }
  }
  EXPECT_EQ(publish_new_file(files(), src, dir / "out", "a.isi"), dir / "out/a_2.isi");
  EXPECT_EQ(read_text(dir / "out/a_2.isi"), read_text(src));
}

// The copy is whole but the rename that gives it its name is refused (a read-only or locked file
// of that name on a share): the publish fails with that errno, the old file stays and the
// temporary copy goes.
TEST(Publish, ARefusedRenameKeepsTheOldFileAndRemovesTheCopy) {
  TempDir dir;
  auto src = write_file(dir / "src/a.isi", "new");
  auto target = write_file(dir / "out/a.isi", "old");
  test::FaultyFileSystem faults;
  faults.fail_writes_under(target, EROFS);
  try {
    publish_file(faults, src, dir / "out", "a.isi");
    ADD_FAILURE() << "expected an error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err_no, EROFS) << e.what();
  }
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"a.isi"});
}

// An old temporary copy the disk will not let go stays for a later sweep, and the log says why;
// the placement itself goes on.
TEST(Publish, ASweptCopyThatCannotBeRemovedIsLoggedAndThePublishGoesOn) {
  TempDir dir;
  auto old_tmp = write_file(dir / "out/x.pdf.0123abcd.qvtmp", "x");
  set_age(old_tmp, 7200);
  auto src = write_file(dir / "src/a.isi", "new");
  test::LogCapture log;
  test::FaultyFileSystem faults;
  faults.fail_writes_under(old_tmp, EIO);
  EXPECT_EQ(publish_new_file(faults, src, dir / "out", "a.isi"), dir / "out/a.isi");
  EXPECT_TRUE(fs::exists(old_tmp));
  EXPECT_TRUE(log.contains("A temporary file of a placement could not be removed")) << log.text();
  faults.stop_failing();
  sweep_publish_temp_files(faults, dir / "out");
  EXPECT_FALSE(fs::exists(old_tmp));
}

TEST(Publish, MissingFolderFailsBeforeAnyCopy) {
  TempDir dir;
  auto src = write_file(dir / "src/a.isi", "new");
  try {
    publish_file(files(), src, dir / "nope", "a.isi");
    FAIL() << "expected an error";
  } catch (const OsError& e) {
    EXPECT_EQ(net_error_code(e), "folder_missing");
  }
  EXPECT_FALSE(fs::exists(dir / "nope"));
}

TEST(Publish, SweepDeletesOnlyOldOwnTemporaryFiles) {
  TempDir dir;
  auto old_tmp = write_file(dir / "out/x.pdf.0123abcd.qvtmp", "x");
  auto old_check = write_file(dir / "out/quarvel-test-0123abcd.qvcheck", "x");
  auto young = write_file(dir / "out/y.pdf.0123abcd.qvtmp", "x");
  auto other_case = write_file(dir / "out/z.pdf.0123abcd.QVTMP", "x");
  set_age(old_tmp, 7200);
  set_age(old_check, 7200);
  set_age(young, 1800);
  set_age(other_case, 7200);
  auto src = write_file(dir / "src/a.isi", "new");
  publish_new_file(files(), src, dir / "out", "a.isi");
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_FALSE(fs::exists(old_check));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other_case));
}

// Young temporary copies: one that an earlier start of this program folder left was cut by that
// start's end and goes at once, whoever runs under its process id now, and so does one of this start
// that no placement is writing (a removal its folder refused); one of a start this program folder
// never recorded (another program folder, another PC) stays for its hour. Copies named the earlier way, by process id, are still read.
TEST(Publish, SweepRemovesAtOnceTheCopiesCutByEarlierStartsOnly) {
  TempDir dir;
  const fs::path program = dir / "program";
  fs::create_directories(program);
  const std::string earlier = begin_placement_start(files(), program);
  const std::string current = begin_placement_start(files(), program);
  ASSERT_NE(earlier, current);
  EXPECT_EQ(read_text(program / PLACEMENT_STARTS_FILE), earlier + "\n" + current + "\n");
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  struct Case {
    const char* what;
    std::string name;
    bool goes;
  } cases[] = {
      {"an earlier start's copy", temporary_copy_name("a.isi", earlier), true},
      {"an earlier start's copy, named on this PC under another name", "b.isi.0a1b2c3d.ffffffffs" + earlier + ".qvtmp", true},
      {"this start's copy that no placement writes (its removal failed)", temporary_copy_name("c.isi"), true},
      {"a copy of a start not recorded here", temporary_copy_name("d.isi", std::string("0123456789ab")), false},
      {"a copy of a start id not of the form", temporary_copy_name("e.isi", std::string("0123456789AB")), false},
      {"named by process id: one that ended", temporary_copy_name("f.isi", static_cast<int>(ended)), true},
      {"named by process id: one that runs", temporary_copy_name("g.isi", static_cast<int>(::getpid())), false},
      {"named by process id on another PC", "h.isi.0a1b2c3d.ffffffffp" + std::to_string(ended) + ".qvtmp", false},
      {"named without an owner", "i.isi.0a1b2c3d.qvtmp", false},
  };
  for (const auto& c : cases) write_file(dir / "out" / c.name, "part of a copy");
  EXPECT_EQ(sweep_publish_temp_files(files(), dir / "out"), 4u);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / "out" / c.name), c.goes) << c.what << ": " << c.name;
  // A copy this start makes carries its id.
  EXPECT_NE(temporary_copy_name("j.isi").find("s" + current + PUBLISH_TEMP_SUFFIX), std::string::npos);
}

// The record of starts keeps the newest ids only; one that is longer than the program ever writes
// it, or that cannot be read, is left as it is and makes no copy go, and one with lines of another
// form passes over them.
TEST(Publish, TheRecordOfStartsIsBoundedAndAFaultyOneIsNotTrusted) {
  TempDir dir;
  const fs::path program = dir / "program";
  const fs::path record = program / PLACEMENT_STARTS_FILE;
  std::string full;
  for (size_t i = 0; i < PLACEMENT_STARTS_KEPT; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%012zx", i);
    full += std::string(id) + "\n";
  }
  write_file(record, "not an id\n" + full);
  const std::string current = begin_placement_start(files(), program);
  std::string kept = full.substr(START_ID_HEX_DIGITS + 1) + current + "\n";
  EXPECT_EQ(read_text(record), kept);
  EXPECT_FALSE(is_earlier_start("000000000000")) << "the oldest id is no longer kept";
  EXPECT_TRUE(is_earlier_start("000000000001"));
  EXPECT_FALSE(is_earlier_start(current));

  write_file(dir / "out" / temporary_copy_name("a.isi", std::string("000000000001")), "part of a copy");
  test::LogCapture log;
  write_file(record, std::string(PLACEMENT_STARTS_FILE_MAX_BYTES + 1, 'a'));
  begin_placement_start(files(), program);
  EXPECT_EQ(fs::file_size(record), PLACEMENT_STARTS_FILE_MAX_BYTES + 1) << "left as it is";
  EXPECT_TRUE(log.contains("The record of earlier starts")) << log.text();
  test::FaultyFileSystem faults;
  write_file(record, kept);
  faults.fail_reads_under(program, EIO);
  begin_placement_start(faults, program);
  faults.stop_failing();
  EXPECT_EQ(read_text(record), kept) << "left as it is";
  EXPECT_FALSE(is_earlier_start("000000000001"));
  EXPECT_EQ(sweep_publish_temp_files(files(), dir / "out"), 0u);
}

TEST(Publish, TemporaryCopyOfAnOldSourceIsNotSweptInFlight) {
  // While a copy is being written its temporary file carries the current time, so a sweep by a
  // concurrent publish into the same folder leaves it alone even when the source is old.
  TempDir dir;
  fs::create_directories(dir / "out");
  fs::path fifo = dir / "src.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_age(fifo, 7200);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "part", 4), 4);
    // The copy is under way once its temporary file exists.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!has_temp(dir / "out") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(has_temp(dir / "out"));
    sweep_publish_temp_files(files(), dir / "out");
    EXPECT_TRUE(has_temp(dir / "out"));
    ::close(fd);
  });
  auto used = publish_new_file(files(), fifo, dir / "out", "a.isi");
  writer.join();
  EXPECT_EQ(read_text(used), "part");
}

TEST(Publish, OldSourceTimesNeverExposeTheTemporaryToASweep) {
  // Publishes of an old source while another publish keeps sweeping the folder: the temporary copy
  // must never look old, even just before it takes its final name. Many numbered names are taken
  // so that finding a free one takes a while.
  TempDir dir;
  fs::create_directories(dir / "out");
  auto src = write_file(dir / "src/a.isi", "ripped");
  set_age(src, 7200);
  for (int n = 2; n < 900; ++n) write_file(dir / "out" / numbered_name("a.isi", n), "x");
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) sweep_publish_temp_files(files(), dir / "out");
  });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    fs::path used;
    EXPECT_NO_THROW(used = publish_new_file(files(), src, dir / "out", "a.isi"));
    if (!used.empty()) {
      EXPECT_EQ(read_text(used), "ripped");
      fs::remove(used);
    }
    EXPECT_NO_THROW(publish_file(files(), src, dir / "out", "b.isi"));
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(read_text(dir / "out/b.isi"), "ripped");
}

TEST(Publish, MoveNewFileMovesTheSourceItself) {
  TempDir dir;
  auto src = write_file(dir / "in/a.isi", "ripped");
  write_file(dir / "out/a.isi", "other");
  auto used = move_new_file(files(), src, dir / "out", "a.isi");
  EXPECT_EQ(used, dir / "out/a_2.isi");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_text(used), "ripped");
  auto src2 = write_file(dir / "in/b.isi", "keep");
  EXPECT_THROW(move_new_file(files(), src2, dir / "missing", "b.isi"), OsError);
  EXPECT_EQ(read_text(src2), "keep");
  // The no-replace rename is one of the file system's calls: a disk that refuses it is told, and
  // the source stays where it was.
  test::FaultyFileSystem faults;
  faults.fail_writes_under(dir / "out", EROFS);
  try {
    move_new_file(faults, src2, dir / "out", "b.isi");
    ADD_FAILURE() << "a refused rename was taken for a move";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err_no, EROFS);
  }
  EXPECT_EQ(read_text(src2), "keep");
  EXPECT_FALSE(fs::exists(dir / "out/b.isi"));
}

TEST(Publish, DedupeTargetPathFindsTheFirstGap) {
  TempDir dir;
  write_file(dir / "out/Part_A.isi", "x");
  write_file(dir / "out/Part_A_3.isi", "x");
  EXPECT_EQ(dedupe_target_path(files(), (dir / "out").string(), "Part_A.isi"), (dir / "out/Part_A_2.isi").string());
  write_file(dir / "out/Part_A_2.isi", "x");
  EXPECT_EQ(dedupe_target_path(files(), (dir / "out").string(), "Part_A.isi"), (dir / "out/Part_A_4.isi").string());
  EXPECT_EQ(dedupe_target_path(files(), (dir / "out").string(), "B.isi"), (dir / "out/B.isi").string());
  EXPECT_EQ(dedupe_target_path(files(), (dir / "gone").string(), "B.isi"), (dir / "gone/B.isi").string());
}

// A child process publishes; the parent kills it while the copy is being written. The target must
// hold either the old file or the whole new one, never a part of it.
TEST(Publish, KilledMidCopyLeavesOldOrNewNeverHalf) {
  TempDir dir;
  const std::string old_content(1000, 'o');
  const std::string new_content(8 << 20, 'n');
  auto src = write_file(dir / "src/big.isi", new_content);

  // Deterministic: the source is a pipe whose writer stops half-way, so the child is stuck inside
  // the copy when it is killed.
  {
    write_file(dir / "out1/big.isi", old_content);
    fs::path fifo = dir / "half.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        publish_file(files(), fifo, dir / "out1", "big.isi");
      } catch (...) {
      }
      ::_exit(0);
    }
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, new_content.data(), 4096), 4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    EXPECT_EQ(read_text(dir / "out1/big.isi"), old_content);
    EXPECT_TRUE(has_temp(dir / "out1"));  // left for a later sweep, never under the final name
  }

  // Kills at spread-out moments of a real copy.
  for (int delay_us : {0, 200, 1000, 3000, 8000, 20000, 60000}) {
    SCOPED_TRACE(delay_us);
    fs::path out = dir / ("out_" + std::to_string(delay_us));
    write_file(out / "big.isi", old_content);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        publish_file(files(), src, out, "big.isi");
      } catch (...) {
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string now_there = read_text(out / "big.isi");
    EXPECT_TRUE(now_there == old_content || now_there == new_content) << "size " << now_there.size();
  }
}

}  // namespace
}  // namespace tollmark::net
