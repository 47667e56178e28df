/*
 * Mounts a tmpfs of limited size for a test and uses up its room with one filler file. Both
 * constructors end in mount(), which records either success or a reason. The fill calls append to
 * the same filler, so they can follow one another until free_up() deletes it.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace tollmark::test {

namespace {
constexpr const char* FILLER = ".filler";
}

SmallDisk::SmallDisk(uint64_t bytes) {
  dir_.emplace("tollmark-small-disk");
  path_ = dir_->path();
  mount(bytes);
}

SmallDisk::SmallDisk(const std::filesystem::path& at, uint64_t bytes) : path_(at) {
  std::filesystem::create_directories(at);
  mount(bytes);
}

void SmallDisk::mount(uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tollmark-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    reason_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // This body runs before dir_ is destroyed, so the mount is detached before TempDir removes the
  // folder.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

uint64_t SmallDisk::free_bytes() const {
  struct statvfs st {};
  if (::statvfs(path_.c_str(), &st) != 0) return 0;
  // f_bavail counts units of f_frsize, not bytes: 10 units of 4096 are 40960 bytes.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fill_leaving(uint64_t bytes) {
  const auto filler = path_ / FILLER;
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::vector<char> block(65536, 'x');
  for (;;) {
    const uint64_t free_now = free_bytes();
    if (free_now <= bytes) break;
    // The last write shrinks to the gap: with 73728 bytes free and 4096 to leave, 65536 go first,
    // then 4096.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), free_now - bytes));
    if (::write(fd, block.data(), n) <= 0) break;
  }
  ::close(fd);
}

uint64_t SmallDisk::fill() {
  fill_leaving(0);
  const auto filler = path_ / FILLER;
  int fd = ::open(filler.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    char one = 'x';
    // Single bytes take the room still left in the filler's last page, which the free count does
    // not show.
    while (::write(fd, &one, 1) == 1) {
    }
    ::close(fd);
  }
  return free_bytes();
}

bool SmallDisk::make_read_only() {
  return mounted_ && ::mount("tollmark-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void SmallDisk::free_up() {
  std::error_code ec;
  std::filesystem::remove(path_ / FILLER, ec);
}

}  // namespace tollmark::test
