#include "platform/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tollmark::platform {

namespace {
std::error_code errno_code(int err) { return {err, std::generic_category()}; }
}  // namespace

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileWriter::open(const std::filesystem::path& path, const OpenOptions& options) {
  return open_with(path, O_CREAT | (options.exclusive ? O_EXCL : O_TRUNC), options.mode);
}

std::error_code FileWriter::open_existing(const std::filesystem::path& path) { return open_with(path, 0, -1); }

// `mode` -1: the file exists and keeps its permission bits.
std::error_code FileWriter::open_with(const std::filesystem::path& path, int flags, int mode) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  written_ = 0;
  doomed_ = 0;
  path_ = path;
  error_.clear();
  const int planned = planned_open_error(path);
  if (planned && refuses_open(planned)) return error_ = errno_code(planned);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, mode < 0 ? 0 : mode);
  if (fd_ < 0) return error_ = errno_code(errno);
  if (mode >= 0) ::fchmod(fd_, static_cast<mode_t>(mode));
  doomed_ = planned;
  return error_;
}

std::error_code FileWriter::write(const char* data, size_t size) { return put(data, size, nullptr); }

std::error_code FileWriter::write_at(const char* data, size_t size, uint64_t offset) { return put(data, size, &offset); }

std::error_code FileWriter::put(const char* data, size_t size, const uint64_t* offset) {
  if (error_) return error_;
  if (fd_ < 0) return error_ = std::make_error_code(std::errc::bad_file_descriptor);
  if (doomed_) return error_ = errno_code(doomed_);
  int planned = 0;
  const size_t allowed = planned_write_bytes(size, planned);
  size_t off = 0;
  while (off < allowed) {
    const ssize_t n = offset ? ::pwrite(fd_, data + off, allowed - off, static_cast<off_t>(*offset + off))
                             : ::write(fd_, data + off, allowed - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_ = errno_code(errno);
    if (n == 0) return error_ = std::make_error_code(std::errc::io_error);
    off += static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  if (planned) error_ = errno_code(planned);
  return error_;
}

std::error_code FileWriter::sync() {
  if (error_) return error_;
  if (fd_ < 0) return error_ = std::make_error_code(std::errc::bad_file_descriptor);
  if (doomed_) return error_ = errno_code(doomed_);
  if (::fsync(fd_) != 0) error_ = errno_code(errno);
  return error_;
}

std::error_code FileWriter::close() {
  if (fd_ < 0) return error_ ? error_ : std::make_error_code(std::errc::bad_file_descriptor);
  const int rc = ::close(fd_);
  fd_ = -1;
  if (!error_ && rc != 0) error_ = errno_code(errno);
  if (!error_ && doomed_) error_ = errno_code(doomed_);
  int planned = 0;
  if (!error_ && written_ > 0 && write_budget_spent(planned)) error_ = errno_code(planned);
  return error_;
}

}  // namespace tollmark::platform
