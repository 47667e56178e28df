#include "support/fuse_share.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <fstream>
#include <sstream>
#include <vector>

namespace tollmark::test {
namespace fs = std::filesystem;

namespace {

constexpr double MOUNT_WAIT_S = 10;  // bindfs's mount, until it is seen
constexpr int STOP_ATTEMPTS = 2000;  // tries of a stop between two requests, about a millisecond apart
constexpr uid_t STRANGER_ID = 65534;  // the owner of a mount that refuses this PC (nobody)
// The other folder's own files, as another PC's printer folder would hold them.
constexpr const char* OTHER_FILES[] = {"Other PC job 1.isi", "Other PC job 2.isi", "Other PC notes.txt"};

std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path p = fs::path(dir) / program;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// How many FUSE file systems are mounted at `at` now, one over the other (from the mount table,
// never by a call into the mount itself, which may hang).
// The FUSE mounts at `at` in the mount table `info` (/proc/self/mountinfo's text: a line a
// mount, its fifth field the mount point, its file system's type after " - "). Reads `info` in
// place and allocates nothing, so that a guard forked from this threaded process may call it.
int fuse_mounts_in(const char* info, size_t size, const char* at) {
  const size_t at_size = std::strlen(at);
  int n = 0;
  for (const char *line = info, *end = info + size; line < end;) {
    const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (!next) next = end;
    // The fifth field: past four spaces.
    const char* field = line;
    for (int spaces = 0; spaces < 4 && field < next; ++field)
      if (*field == ' ') ++spaces;
    const char* field_end = static_cast<const char*>(std::memchr(field, ' ', static_cast<size_t>(next - field)));
    if (field_end && static_cast<size_t>(field_end - field) == at_size && std::memcmp(field, at, at_size) == 0)
      for (const char* p = field_end; p + 7 <= next; ++p)
        if (std::memcmp(p, " - fuse", 7) == 0) {
          ++n;
          break;
        }
    line = next + 1;
  }
  return n;
}

int fuse_mounts_at(const fs::path& at) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string info((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return fuse_mounts_in(info.data(), info.size(), at.c_str());
}

// fuse_mounts_at with system calls alone, the table read into `buffer` (of `size` bytes, made
// before a fork): -1 when it cannot be read whole.
int fuse_mounts_read(char* buffer, size_t size, const char* at) {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  for (ssize_t n; got < size && (n = ::read(fd, buffer + got, size - got)) > 0;) got += static_cast<size_t>(n);
  ::close(fd);
  return got < size ? fuse_mounts_in(buffer, got, at) : -1;
}

bool fuse_mounted_at(const fs::path& at) { return fuse_mounts_at(at) > 0; }

// Moves every entry of `from` into `to`; a name `to` holds already keeps what `to` holds, and
// `from`'s is dropped when `drop_clashes`, else kept where it is. The names moved.
std::set<std::string> move_entries(const fs::path& from, const fs::path& to, bool drop_clashes) {
  std::set<std::string> moved;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(from, ec)) entries.push_back(e.path());
  for (const auto& e : entries) {
    const fs::path dest = to / e.filename();
    if (::renameat2(AT_FDCWD, e.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
      moved.insert(e.filename().string());
    } else if (errno == EEXIST && drop_clashes) {
      fs::remove_all(e, ec);
    }
  }
  return moved;
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The bytes process `pid` has read so far (its rchar): a read of /dev/fuse that took a request
// adds to it; one that a signal cut adds nothing.
std::string bytes_read(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rchar:", 0) == 0) return line;
  return "";
}

void wait_stopped(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 100; ++i) {
    const std::string text = first_line(stat);
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return;
    ::usleep(1000);
  }
}

bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void end_process(pid_t pid) {
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (reaped(pid)) return;
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

FuseShare::FuseShare(const fs::path& backing, const fs::path& mount) {
  fs::create_directories(backing);
  fs::create_directories(mount);
  backing_ = fs::canonical(backing);
  mount_ = fs::canonical(mount);
  const std::string bindfs = on_path("bindfs");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = std::string("FUSE cannot be used here: /dev/fuse: ") + std::strerror(errno);
    return;
  }
  if (bindfs.empty()) {
    reason_ = "FUSE cannot be used here: no bindfs on PATH (the Debian package bindfs)";
    return;
  }
  // bindfs in the foreground, in a session of its own: a terminal's Ctrl-C meets the day, which
  // lets the share answer and unmounts it, never a stopped bindfs.
  bindfs_ = ::fork();
  if (bindfs_ == 0) {
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    ::execl(bindfs.c_str(), bindfs.c_str(), "-f", "--no-allow-other", backing_.c_str(), mount_.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  if (bindfs_ < 0) {
    reason_ = std::string("FUSE cannot be used here: cannot start bindfs: ") + std::strerror(errno);
    return;
  }
  for (int i = 0; i < static_cast<int>(MOUNT_WAIT_S * 50) && !fuse_mounted_at(mount_); ++i) {
    if (reaped(bindfs_)) {
      bindfs_ = -1;
      reason_ = "FUSE cannot be used here: bindfs could not mount " + mount_.string();
      return;
    }
    ::usleep(20000);
  }
  if (!fuse_mounted_at(mount_)) {
    end_process(bindfs_);
    bindfs_ = -1;
    reason_ = "FUSE cannot be used here: bindfs's mount did not appear";
    return;
  }
  // The guard: should this process end without its destructor, the share answers again and goes.
  // Forked from a process of many threads, it makes system calls alone (a lock another thread held
  // at the fork, the allocator's among them, is never let go in it); and it holds nothing of this
  // process's but its end of the pipe (another guard's writing end held here would keep that guard
  // waiting for this one).
  int fds[2];
  std::vector<char> table(size_t{1} << 20);  // the mount table, read into it after the fork
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    guard_ = ::fork();
    if (guard_ == 0) {
      ::setsid();
      if (fds[0] != 3) ::dup2(fds[0], 3);
      ::close_range(4, ~0U, 0);
      char said = 0;
      const ssize_t n = ::read(3, &said, 1);
      if (n == 1 && said == 'x') _exit(0);  // the destructor did it all
      // A mount over the share (an error or a refused sign-in) goes first; its bindfs ends with it.
      for (int i = 0; i < 4 && fuse_mounts_read(table.data(), table.size(), mount_.c_str()) > 1; ++i)
        ::umount2(mount_.c_str(), MNT_DETACH);
      ::kill(bindfs_, SIGCONT);
      // A busy mount is bindfs's to unmount as it ends (see end()); what it leaves goes lazily.
      if (::umount2(mount_.c_str(), 0) != 0) {
        ::kill(bindfs_, SIGTERM);
        ::usleep(1000000);
        ::umount2(mount_.c_str(), MNT_DETACH);
      }
      ::kill(bindfs_, SIGTERM);
      _exit(0);
    }
    ::close(fds[0]);
    guard_pipe_ = fds[1];
  }
  mounted_ = true;
  aside_ = backing_.parent_path() / (backing_.filename().string() + ".aside");
  other_ = backing_.parent_path() / (backing_.filename().string() + ".other");
  timer_ = std::thread([this] {
    std::unique_lock lk(mu_);
    while (!ending_) {
      if (!timer_armed_) {
        cv_.wait(lk);
        continue;
      }
      if (cv_.wait_until(lk, answer_at_) == std::cv_status::timeout && timer_armed_ && !ending_ &&
          std::chrono::steady_clock::now() >= answer_at_) {
        timer_armed_ = false;
        undo();
      }
    }
  });
}

FuseShare::~FuseShare() { end(); }

void FuseShare::end() {
  if (!mounted_) return;
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) timer_.join();
  answer();
  // A file a caller still holds open keeps the mount busy: then bindfs, told to end, unmounts it
  // itself, lazily. (Detached by us first, it would find nothing left to unmount and say "fuse:
  // failed to unmount <mount>: Invalid argument" as it ends.) Should it leave the mount, it goes
  // lazily here.
  const bool unmounted = ::umount2(mount_.c_str(), 0) == 0;
  end_process(bindfs_);
  if (!unmounted && fuse_mounted_at(mount_)) ::umount2(mount_.c_str(), MNT_DETACH);
  if (guard_pipe_ >= 0) {
    const char done = 'x';
    [[maybe_unused]] const ssize_t n = ::write(guard_pipe_, &done, 1);
    ::close(guard_pipe_);
    ::waitpid(guard_, nullptr, 0);
  }
  mounted_ = false;
}

bool FuseShare::stop_answering(double seconds) {
  if (!mounted_) return false;
  std::lock_guard lk(mu_);
  // Stopped only between two requests: bindfs waits for its next one (in its read of /dev/fuse)
  // and its stop cut that read before it took one (it read no more bytes meanwhile). A stop that
  // met a request being taken or served is undone and tried again at once. A request it took and
  // did not answer would leave its caller waiting where no signal reaches it, holding its
  // process's end, which a dead SMB share's calls do not.
  const std::string wchan = "/proc/" + std::to_string(bindfs_) + "/wchan";
  bool between = false;
  for (int attempt = 0; attempt < STOP_ATTEMPTS && !between; ++attempt) {
    const std::string before = bytes_read(bindfs_);
    if (first_line(wchan) != "fuse_dev_do_read") {
      ::usleep(1000);
      continue;
    }
    ::kill(bindfs_, SIGSTOP);
    wait_stopped(bindfs_);
    between = !before.empty() && bytes_read(bindfs_) == before;
    if (!between) ::kill(bindfs_, SIGCONT);
  }
  if (!between) ::kill(bindfs_, SIGSTOP);
  failure_ = Failure::hang;
  arm(seconds);
  return between;
}

void FuseShare::arm(double seconds) {
  timer_armed_ = seconds > 0;
  if (timer_armed_)
    answer_at_ = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  cv_.notify_all();
}

const char* FuseShare::name(Failure f) {
  switch (f) {
    case Failure::none: return "none";
    case Failure::hang: return "hang";
    case Failure::error: return "error";
    case Failure::refused: return "refused";
    case Failure::empty: return "empty";
    case Failure::different: return "different";
  }
  return "?";
}

bool FuseShare::fail(Failure how, double seconds) {
  if (!mounted_ || how == Failure::none) return false;
  if (how == Failure::hang) return stop_answering(seconds);
  std::lock_guard lk(mu_);
  if (failure_ != Failure::none) return false;
  if (how == Failure::error || how == Failure::refused) {
    if (!mount_over(how)) return false;
  } else {
    put_aside();
    if (how == Failure::different) {
      std::error_code ec;
      if (!fs::exists(other_, ec)) {
        fs::create_directories(other_, ec);
        for (const char* f : OTHER_FILES) std::ofstream(other_ / f) << "another PC's file: " << f << "\n";
      }
      others_ = move_entries(other_, backing_, false);
      // What this PC wrote there while the folder was shown before is its own, not the folder's.
      for (const auto& n : elsewhere_) others_.erase(n);
    }
  }
  failure_ = how;
  arm(seconds);
  return true;
}

// A second mount over the share, mounted beside it first and then moved over it (a mount made
// where it lies would have to look at the share, which a stranger may not). Its source is an empty
// folder of its own: no call ever reaches it.
bool FuseShare::mount_over(Failure how) {
  const std::string bindfs = on_path("bindfs");
  char dir[] = "/tmp/tm-share-over-XXXXXX";
  if (bindfs.empty() || !::mkdtemp(dir)) {
    reason_ = "no mount over the share: no bindfs or no scratch folder";
    return false;
  }
  scratch_ = dir;
  const fs::path src = scratch_ / "src", at = scratch_ / "at";
  std::error_code ec;
  fs::create_directories(src, ec);
  fs::create_directories(at, ec);
  fs::permissions(scratch_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec, ec);
  fs::permissions(at, fs::perms::all, ec);
  const bool stranger = how == Failure::refused;
  over_ = ::fork();
  if (over_ == 0) {
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // The mount's owner is the real user: a stranger, with the right to mount kept.
    if (stranger && (::setgroups(0, nullptr) != 0 || ::setresgid(STRANGER_ID, 0, 0) != 0 || ::setresuid(STRANGER_ID, 0, 0) != 0))
      _exit(126);
    ::execl(bindfs.c_str(), bindfs.c_str(), "-f", "--no-allow-other", src.c_str(), at.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool up = false;
  for (int i = 0; over_ > 0 && i < static_cast<int>(MOUNT_WAIT_S * 50) && !(up = fuse_mounted_at(at)); ++i) {
    if (reaped(over_)) {
      over_ = -1;
      break;
    }
    ::usleep(20000);
  }
  if (up && ::mount(at.c_str(), mount_.c_str(), nullptr, MS_MOVE, nullptr) == 0) {
    if (how == Failure::error) {  // its bindfs gone, every call into the mount fails
      ::kill(over_, SIGKILL);
      ::waitpid(over_, nullptr, 0);
      over_ = -1;
    }
    return true;
  }
  reason_ = up ? std::string("no mount over the share: cannot move a mount over it: ") + std::strerror(errno)
               : "no mount over the share: bindfs did not mount";
  if (up) ::umount2(at.c_str(), MNT_DETACH);
  if (over_ > 0) end_process(over_);
  over_ = -1;
  fs::remove_all(scratch_, ec);
  return false;
}

void FuseShare::put_aside() {
  std::error_code ec;
  fs::create_directories(aside_, ec);
  move_entries(backing_, aside_, false);
}

// The share's own files back; what was written meanwhile under one of their names is kept.
void FuseShare::put_back() {
  move_entries(aside_, backing_, true);
  std::error_code ec;
  fs::remove(aside_, ec);
}

void FuseShare::undo() {
  timer_armed_ = false;
  const Failure was = failure_;
  if (was == Failure::hang) ::kill(bindfs_, SIGCONT);
  if (was == Failure::error || was == Failure::refused) {
    if (fuse_mounts_at(mount_) > 1) ::umount2(mount_.c_str(), MNT_DETACH);
    if (over_ > 0) end_process(over_);
    over_ = -1;
    std::error_code ec;
    fs::remove_all(scratch_ / "src", ec);
    fs::remove(scratch_ / "at", ec);
    fs::remove(scratch_, ec);
  }
  if (was == Failure::different) {
    // The other folder takes back its own files and what was written meanwhile.
    const std::set<std::string> moved = move_entries(backing_, other_, false);
    for (const auto& n : moved)
      if (!others_.count(n)) elsewhere_.insert(n);
    for (const auto& n : others_)
      if (!moved.count(n)) others_lost_.insert(n);
    others_.clear();
  }
  if (was == Failure::empty || was == Failure::different) put_back();
  if (was != Failure::none) answered_again_at_ = std::chrono::steady_clock::now();
  failure_ = Failure::none;
  cv_.notify_all();
}

void FuseShare::answer() {
  if (bindfs_ <= 0) return;
  std::lock_guard lk(mu_);
  undo();
  ::kill(bindfs_, SIGCONT);  // whatever stopped it
}

std::set<std::string> FuseShare::written_elsewhere() const {
  std::lock_guard lk(mu_);
  return elsewhere_;
}

std::set<std::string> FuseShare::others_lost() const {
  std::lock_guard lk(mu_);
  return others_lost_;
}

int FuseShare::threads_waiting_on_fuse(pid_t pid) {
  int n = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(t.path() / "wchan");
    std::string wchan;
    std::getline(in, wchan);
    if (wchan.find("fuse") != std::string::npos || wchan == "request_wait_answer") ++n;
  }
  return n;
}

}  // namespace tollmark::test
