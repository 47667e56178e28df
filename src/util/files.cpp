#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/ids.hpp"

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

std::pair<std::string, std::string> split_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  size_t first_non_dot = name.find_first_not_of('.');
  if (first_non_dot == std::string_view::npos || dot < first_non_dot) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

void set_file_times(const fs::path& path, double stamp) {
  const double whole = std::floor(stamp);
  timespec t{};
  t.tv_sec = static_cast<time_t>(whole);
  t.tv_nsec = std::min<long>(999999999L, static_cast<long>(std::llround((stamp - whole) * 1e9)));
  const timespec times[2] = {t, t};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw fs::filesystem_error("set file times", path, std::error_code(errno, std::generic_category()));
}

bool lies_within(const fs::path& path, const fs::path& folder, bool folder_itself) {
  const fs::path rel = path.lexically_relative(folder);
  if (rel.empty() || *rel.begin() == "..") return false;
  return folder_itself || rel != ".";
}

}  // namespace tollmark::util

namespace tollmark::util {

fs::path create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  int last_error = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = dir / (std::string(prefix) + random_hex(8) + std::string(suffix));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  throw fs::filesystem_error("cannot create a temporary file", dir, std::error_code(last_error, std::generic_category()));
}

}  // namespace tollmark::util
