/*
 * Wraps the program's file system in two ways that tests steer through control files. The first
 * checks the path of a call, looks up the fault in force and either returns an errno value or
 * passes the call on; files it opened for writing ask it again at each write and sync. Its faults
 * live under one mutex and are refreshed by whichever call finds them due, without a thread. The
 * second has a thread that watches for the cut and triggers it in its base class. Without a
 * control file the factories hand back the file system they were given.
 */
#include "app/test_disk_faults.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/test_only_control.hpp"
#include "platform/containment.hpp"
#include "platform/power_cut_file_system.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The generic category lets callers compare with std::errc, so ENOSPC equals no_space_on_device on
// every platform.
std::error_code errno_code(int err) { return {err, std::generic_category()}; }

class TestDiskFaults : public platform::FileSystemWrapper {
 public:
  // program_dir must be absolute and normalized, since below_program compares paths as text.
  TestDiskFaults(std::shared_ptr<platform::FileSystem> target, fs::path program_dir, fs::path control)
      : FileSystemWrapper(std::move(target)), program_(std::move(program_dir)), control_(std::move(control)) {}

  std::error_code open_for_writing(const fs::path& path, platform::OpenFor how, int mode,
                                   std::unique_ptr<platform::WritableFile>& file) override {
    // The room is spent before the real open is tried, so an open that then fails has still used
    // up one change.
    if (const int err = room_at(path)) return errno_code(err);
    std::unique_ptr<platform::WritableFile> real;
    if (auto ec = target().open_for_writing(path, how, mode, real)) return ec;
    // The wrapped file keeps a reference to this object, so it must be gone before the file system
    // is.
    file = std::make_unique<File>(std::move(real), *this);
    return {};
  }
  std::error_code reserve_file(const fs::path& path, uint64_t length) override {
    if (const int err = room_at(path)) return errno_code(err);
    return target().reserve_file(path, length);
  }
  std::error_code make_folder(const fs::path& dir) override {
    if (const int err = room_at(dir)) return errno_code(err);
    return target().make_folder(dir);
  }
  std::error_code remove(const fs::path& path) override {
    // ENOSPC is let through here because a removal takes no room; only a read-only disk stops it.
    if (const int err = fault_at(path); err == EROFS) return errno_code(err);
    return target().remove(path);
  }
  std::error_code remove_tree(const fs::path& path) override {
    if (const int err = fault_at(path); err == EROFS) return errno_code(err);
    return target().remove_tree(path);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (const int err = fault_of(from, to)) return errno_code(err);
    return target().rename(from, to);
  }
  std::error_code rename_new(const fs::path& from, const fs::path& to) override {
    if (const int err = fault_of(from, to)) return errno_code(err);
    return target().rename_new(from, to);
  }
  // A second name takes a folder entry, as a new file does: refused on a full or read-only disk.
  std::error_code link(const fs::path& from, const fs::path& to) override {
    if (const int err = room_at(to)) return errno_code(err);
    return target().link(from, to);
  }
  std::error_code copy_write_time(const fs::path& from, const fs::path& path) override {
    // Like a removal, a change of times or mode needs no new room, so a full disk does not refuse
    // it.
    if (const int err = fault_at(path); err == EROFS) return errno_code(err);
    return target().copy_write_time(from, path);
  }
  std::error_code set_mode(const fs::path& path, int mode) override {
    if (const int err = fault_at(path); err == EROFS) return errno_code(err);
    return target().set_mode(path, mode);
  }
  std::error_code set_times(const fs::path& path, fs::file_time_type access, fs::file_time_type write) override {
    if (const int err = fault_at(path); err == EROFS) return errno_code(err);
    return target().set_times(path, access, write);
  }
  std::error_code open_for_reading(const fs::path& path, std::unique_ptr<platform::ReadableFile>& file) override {
    // What is there cannot be read; what is not is still not there.
    platform::FileStatus st;
    if (reads_fail_at(path) && !target().status(path, st)) return errno_code(EIO);
    return target().open_for_reading(path, file);
  }
  std::error_code database_change(const fs::path& path, platform::DatabaseChange change) override {
    // EROFS refuses each kind of change, while ENOSPC lets a sync pass and refuses the others.
    if (const int err = fault_at(path); err && (change != platform::DatabaseChange::sync || err == EROFS)) return errno_code(err);
    return target().database_change(path, change);
  }

  // The error every change below the program folder meets now (0: none).
  int fault_now() {
    util::MutexLock lk(mu_);
    refresh();
    // The two never compete: filled_ is set only under a "fills-up" line, and under that line
    // error_ is 0.
    return filled_ ? ENOSPC : error_;
  }
  // The error a change that takes room meets now, the room it takes counted on a disk filling up.
  int room_now() {
    util::MutexLock lk(mu_);
    refresh();
    // With "fills-up 2 a" the count goes 2, 1, 0 over two passing changes. The third finds 0, sets
    // filled_ and gets ENOSPC, and from then on fault_now refuses writes as well.
    if (room_ < 0) return error_;
    if (room_ == 0) {
      filled_ = true;  // from now on its writes fail too
      return ENOSPC;
    }
    --room_;
    return 0;
  }
  // The error a rename meets now: a disk filling up takes it whatever its room.
  int rename_fault_now() {
    util::MutexLock lk(mu_);
    refresh();
    // filled_ is left out, so a rename still passes on a disk that has filled up, whereas "full"
    // refuses it through error_.
    return error_;
  }
  // Whether every file opened for reading below the program folder fails now.
  bool reads_fail_now() {
    util::MutexLock lk(mu_);
    refresh();
    return unreadable_;
  }

 private:
  // A file opened before the fault fails its writes and syncs once the fault is on.
  class File : public platform::WritableFile {
   public:
    File(std::unique_ptr<platform::WritableFile> real, TestDiskFaults& owner) : real_(std::move(real)), owner_(owner) {}
    std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
      // Set first, so that a refused write reports no bytes written.
      done = 0;
      if (const int err = owner_.fault_now()) return errno_code(err);
      return real_->write(data, size, offset, done);
    }
    std::error_code sync() override {
      if (const int err = owner_.fault_now()) return errno_code(err);
      return real_->sync();
    }
    // No fault is applied to a close, so the real handle is released even on a failing disk.
    std::error_code close() override { return real_->close(); }

   private:
    std::unique_ptr<platform::WritableFile> real_;
    TestDiskFaults& owner_;
  };

  // Brings the fields up to date with the control file. Callers hold mu_ across the file read, so
  // each of them sees one consistent set of faults.
  void refresh() TM_REQUIRES(mu_) {
    const auto now = Clock::now();
    // read_again_ starts at the clock's epoch, so the first call reads the file; later ones reuse
    // the answer until the interval is over.
    if (now < read_again_) return;
    const std::vector<std::string> lines = util::split(read_control_file(control_), '\n');
    const std::string said = lines.empty() ? std::string() : util::trim(lines.front());
    // The whole trimmed line must match: "full disk" is no fault.
    const int err = said == "full" ? ENOSPC : said == "read-only" ? EROFS : 0;
    const bool unreadable = said == "unreadable";
    constexpr std::string_view FILLS_UP = "fills-up ";
    if (!said.starts_with(FILLS_UP)) {
      // Any other first line ends the filling and forgets that the disk had run out.
      room_ = -1;
      filled_ = false;
    } else if (said != filling_) {
      // Done only for a line that differs from the last, or each reading of the same line would
      // give the room back. "fills-up 3 b" gives 3, a text that is no number gives 0, and 5000 is
      // held to 1000.
      const auto n = util::parse_int(util::split(said.substr(FILLS_UP.size()), ' ').front());
      room_ = std::clamp<int64_t>(n.value_or(0), 0, TEST_FILLS_UP_ROOM_MAX);
      filled_ = false;
      log::warning("Test-only disk faults: the program folder fills up after " + std::to_string(room_) + " change(s)");
    }
    // Emptied under any other line, so that the same "fills-up" line, when it comes back later,
    // starts a new count.
    filling_ = said.starts_with(FILLS_UP) ? said : std::string();
    if (err != error_ || unreadable != unreadable_)
      log::warning(std::string("Test-only disk faults: the program folder is now ") + (err || unreadable ? said : "as it is"));
    error_ = err;
    unreadable_ = unreadable;
    std::vector<fs::path> paths;
    constexpr std::string_view UNREADABLE = "unreadable ";
    // Only whole lines (a line the read's bound cut has no end): the last piece never names a path.
    for (size_t i = 1; i + 1 < lines.size() && paths.size() < TEST_UNREADABLE_PATHS_MAX; ++i) {
      // For "full", "unreadable /a" and "unreadable /b" with no line end after the last, only /a
      // is taken; /b counts once its line is ended.
      const std::string line = util::trim(lines[i]);
      if (!line.starts_with(UNREADABLE)) continue;
      const fs::path path = fs::path(util::trim(line.substr(UNREADABLE.size()))).lexically_normal();
      // A relative path is passed over and does not use up one of the allowed places.
      if (path.is_absolute()) paths.push_back(path);
    }
    if (paths != unreadable_paths_)
      log::warning("Test-only disk faults: " + std::to_string(paths.size()) + " path(s) outside the program folder unreadable now");
    unreadable_paths_ = std::move(paths);
    read_again_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(TEST_DISK_FAULTS_READ_EVERY_S));
  }
  bool below_program(const fs::path& path) const {
    // For the program folder /app, /app/data/x gives data/x and is inside, /srv/x gives ../srv/x
    // and is outside. The folder itself gives "." and counts as inside. An empty result, as for a
    // relative path or another Windows drive, counts as outside. Links are not followed.
    const auto rel = path.lexically_normal().lexically_relative(program_);
    return !rel.empty() && *rel.begin() != "..";
  }
  bool reads_fail_at(const fs::path& path) {
    // reads_fail_now takes and releases mu_ itself, so it has to come before the lock below.
    if (below_program(path) && reads_fail_now()) return true;
    util::MutexLock lk(mu_);
    refresh();
    const std::string plain = path.lexically_normal().string();
    return std::any_of(unreadable_paths_.begin(), unreadable_paths_.end(),
                       [&](const fs::path& p) { return platform::lies_within(plain, p.string()); });
  }
  int fault_of(const fs::path& from, const fs::path& to) {
    // Either end is enough: a move into the program folder and one out of it both change that
    // folder.
    return below_program(to) || below_program(from) ? rename_fault_now() : 0;
  }
  int fault_at(const fs::path& path) { return below_program(path) ? fault_now() : 0; }
  // Unlike fault_at, this spends room on a disk filling up, so it must be called once per change
  // and not as a mere question.
  int room_at(const fs::path& path) { return below_program(path) ? room_now() : 0; }

  const fs::path program_, control_;
  util::Mutex mu_;
  Clock::time_point read_again_ TM_GUARDED_BY(mu_) = Clock::time_point{};
  int error_ TM_GUARDED_BY(mu_) = 0;
  bool unreadable_ TM_GUARDED_BY(mu_) = false;
  int64_t room_ TM_GUARDED_BY(mu_) = -1;      // the changes a disk filling up still takes (-1: not filling)
  std::string filling_ TM_GUARDED_BY(mu_);    // the line that set it
  bool filled_ TM_GUARDED_BY(mu_) = false;     // a change found no room: writes and syncs fail too
  std::vector<fs::path> unreadable_paths_ TM_GUARDED_BY(mu_);  // reads fail at and below each, anywhere
};

// The power-cut file system with a watch of its control file, on a thread of its own so that the
// cut comes at once, whatever the program is doing then.
class TestPowerCut : public platform::PowerCutFileSystem {
 public:
  TestPowerCut(std::shared_ptr<platform::FileSystem> target, std::vector<fs::path> journaled, fs::path control)
      : PowerCutFileSystem(std::move(target), std::move(journaled)), control_(std::move(control)) {
    // Started in the body, when the base class and all members the thread uses are ready.
    watch_ = std::thread([this] { watch(); });
  }
  ~TestPowerCut() override {
    {
      util::MutexLock lk(mu_);
      // Set under the lock, so that the watcher cannot miss the wake between its check of stop_
      // and its wait.
      stop_ = true;
    }
    wake_.notify_all();
    // The thread uses the members and the base class, so it must have ended before they are
    // destroyed.
    watch_.join();
  }

 private:
  void watch() {
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(TEST_DISK_FAULTS_READ_EVERY_S));
    util::MutexLock lk(mu_);
    while (!stop_) {
      // Read with mu_ held, so a destructor that starts now waits for this one read to end.
      const std::string said = util::trim(read_control_file(control_));
      if (said.starts_with("cut")) {
        cut_power();
        // Told after cut_power has returned, so a test that sees the line knows the cut is done.
        // Only the first line is quoted: "cut 7" followed by more lines is told as "(cut 7)".
        log::warning(std::string(TEST_POWER_CUT_TOLD) + " (" + said.substr(0, said.find('\n')) + ")");
        return;  // the power stays off until the process ends
      }
      // An early wake does no harm: the loop checks stop_ and reads the file once more.
      lk.wait_for(wake_, every);
    }
  }

  const fs::path control_;
  util::Mutex mu_;
  std::condition_variable wake_;
  bool stop_ TM_GUARDED_BY(mu_) = false;
  std::thread watch_;
};

}  // namespace

std::shared_ptr<platform::FileSystem> with_test_power_cut(std::shared_ptr<platform::FileSystem> files,
                                                          const fs::path& program_dir) {
  const auto control = test_only_control(TEST_POWER_CUT_ENV);
  if (!control) return files;
  // The program folder always comes first and takes one place in the list, which the limit below
  // allows for.
  std::vector<fs::path> journaled{fs::absolute(program_dir).lexically_normal()};
  std::string told = "the program folder";
  const char* also = std::getenv(TEST_POWER_CUT_ALSO_ENV);
#ifdef _WIN32
  constexpr char SEPARATOR = ';';
#else
  constexpr char SEPARATOR = ':';
#endif
  for (const auto& piece : util::split(also ? also : "", SEPARATOR)) {
    // Skips what an unset variable or a doubled separator leaves: on Linux "/a::/b" names two
    // folders.
    if (piece.empty()) continue;
    const fs::path folder(piece);
    // With a limit of 8, the eighth extra folder is taken at size 8 and brings the list to 9, so a
    // ninth is left out.
    if (!folder.is_absolute() || journaled.size() > TEST_POWER_CUT_FOLDERS_MAX) {
      log::warning(std::string(TEST_POWER_CUT_ALSO_ENV) + ": left out " + piece.substr(0, 200) +
                   (folder.is_absolute() ? " (too many folders)" : " (not an absolute path)"));
      continue;
    }
    journaled.push_back(folder.lexically_normal());
    told += ", " + folder.lexically_normal().string();
  }
  log::warning("Test-only power cut: what is not synced below " + told + " is lost when " + control->string() + " says cut");
  return std::make_shared<TestPowerCut>(std::move(files), std::move(journaled), *control);
}

std::shared_ptr<platform::FileSystem> with_test_disk_faults(std::shared_ptr<platform::FileSystem> files,
                                                            const fs::path& program_dir) {
  const auto control = test_only_control(TEST_DISK_FAULTS_ENV);
  if (!control) return files;
  log::warning("Test-only disk faults: changes below the program folder fail as " + control->string() + " says");
  // Made absolute and normalized here, as the constructor needs it.
  return std::make_shared<TestDiskFaults>(std::move(files), fs::absolute(program_dir).lexically_normal(), *control);
}

}  // namespace tollmark::app
