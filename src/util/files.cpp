#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tollmark::util {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string atomic_write(const fs::path& path, std::string_view data, const AtomicWriteOptions& o) {
  std::string suffix = o.temp_suffix.empty() ? "." + std::to_string(getpid()) + ".tmp" : o.temp_suffix;
  fs::path tmp = path;
  tmp += suffix;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, o.mode);
  if (fd < 0) return std::string("cannot create ") + tmp.string() + ": " + std::strerror(errno);
  ::fchmod(fd, static_cast<mode_t>(o.mode));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::string("write failed: ") + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    std::string err = std::string("fsync failed: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  ::close(fd);
  std::string err;
  int tries = o.replace_tries < 1 ? 1 : o.replace_tries;
  for (int i = 0; i < tries; ++i) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) {
      // Make the rename itself durable.
      int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
      }
      return {};
    }
    err = std::string("rename failed: ") + std::strerror(errno);
    if (i + 1 < tries) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 * (i + 1), 500)));
  }
  ::unlink(tmp.c_str());
  return err;
}

bool append_line(const fs::path& path, std::string_view line) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return false;
  out << line << '\n';
  return static_cast<bool>(out);
}

}  // namespace tollmark::util
