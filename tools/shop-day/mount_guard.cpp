#include "mount_guard.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tollmark::shopday {

MountGuard::MountGuard(const std::filesystem::path& mount) {
  const std::string at = mount.string();  // before the fork: the guard only makes system calls
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  guard_ = ::fork();
  if (guard_ == 0) {
    // In a session of its own, so that a terminal's Ctrl-C or a signal to the day's process group
    // leaves it to do its work. It holds nothing of the day's but its end of the pipe: another
    // guard's writing end held here would keep that guard waiting for this one.
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && devnull >= 0; ++fd) ::dup2(devnull, fd);
    if (fds[0] != 3) ::dup2(fds[0], 3);
    ::close_range(4, ~0U, 0);
    char said = 0;
    const ssize_t n = ::read(3, &said, 1);
    if (n == 1 && said == 'x') _exit(0);  // the day unmounted it
    // Lazily: a file the program still holds open there cannot keep it.
    ::umount2(at.c_str(), MNT_DETACH);
    _exit(0);
  }
  ::close(fds[0]);
  if (guard_ < 0) {
    ::close(fds[1]);
    return;
  }
  pipe_ = fds[1];
}

MountGuard::~MountGuard() {
  if (pipe_ < 0) return;
  const char done = 'x';
  [[maybe_unused]] const ssize_t n = ::write(pipe_, &done, 1);
  ::close(pipe_);
  ::waitpid(guard_, nullptr, 0);
}

}  // namespace tollmark::shopday
