#include "platform/file_reserve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/write_faults.hpp"

namespace tollmark::platform {

int create_reserved_file(const std::filesystem::path& path, uint64_t length) {
  const int planned = planned_open_error(path);
  if (planned && refuses_open(planned)) return planned;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = planned;  // a full or failing disk: the reservation is what fails
  if (err == 0 && length > 0) {
    // fallocate(2) is what posix_fallocate asks of the kernel; posix_fallocate's own fallback would
    // write every block of a large file, so a file system without preallocation only gets the length.
    if (::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0) {
      err = errno;
      if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) err = ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
    }
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(path.c_str());
  return err;
}

}  // namespace tollmark::platform
