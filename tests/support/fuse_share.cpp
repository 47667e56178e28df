#include "support/fuse_share.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tollmark::test {
namespace fs = std::filesystem;

namespace {

constexpr double MOUNT_WAIT_S = 10;  // bindfs's mount, until it is seen
constexpr int STOP_ATTEMPTS = 2000;  // tries of a stop between two requests, about a millisecond apart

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

// Whether `at` is a mount point of a FUSE file system now (from the mount table, never by a call
// into the mount itself, which may hang).
bool fuse_mounted_at(const fs::path& at) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, devs, root, point;
    fields >> id >> parent >> devs >> root >> point;
    if (point != at.string()) continue;
    const auto dash = line.find(" - ");
    if (dash != std::string::npos && line.compare(dash + 3, 4, "fuse") == 0) return true;
  }
  return false;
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
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    guard_ = ::fork();
    if (guard_ == 0) {
      ::setsid();
      ::close(fds[1]);
      char said = 0;
      const ssize_t n = ::read(fds[0], &said, 1);
      if (n == 1 && said == 'x') _exit(0);  // the destructor did it all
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
        ::kill(bindfs_, SIGCONT);
        stalled_ = false;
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
  stalled_ = true;
  timer_armed_ = seconds > 0;
  if (timer_armed_)
    answer_at_ = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  cv_.notify_all();
  return between;
}

void FuseShare::answer() {
  if (bindfs_ <= 0) return;
  std::lock_guard lk(mu_);
  timer_armed_ = false;
  ::kill(bindfs_, SIGCONT);
  stalled_ = false;
  cv_.notify_all();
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
