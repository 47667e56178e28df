#include "platform/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tollmark::platform {
namespace {

// The failure asked for by fail_file_writes_after: bytes that may still be written, and the error.
std::mutex g_fail_mu;
bool g_failing = false;
uint64_t g_fail_budget = 0;
int g_fail_error = 0;
std::atomic<bool> g_fail_armed{false};

// How many of `size` bytes may be written before the planned failure; `err` set when it comes.
size_t allowed_bytes(size_t size, int& err) {
  err = 0;
  if (!g_fail_armed.load(std::memory_order_relaxed)) return size;
  std::lock_guard lk(g_fail_mu);
  if (!g_failing) return size;
  if (size <= g_fail_budget) {
    g_fail_budget -= size;
    return size;
  }
  const size_t allowed = static_cast<size_t>(g_fail_budget);
  g_fail_budget = 0;
  err = g_fail_error;
  return allowed;
}

bool failing_now(int& err) {
  if (!g_fail_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard lk(g_fail_mu);
  err = g_fail_error;
  return g_failing && g_fail_budget == 0;
}

}  // namespace

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileWriter::open(const std::filesystem::path& path) {
  if (fd_ >= 0) ::close(fd_);
  written_ = 0;
  error_.clear();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) error_ = std::error_code(errno, std::generic_category());
  return error_;
}

std::error_code FileWriter::write(const char* data, size_t size) {
  if (error_) return error_;
  if (fd_ < 0) return error_ = std::make_error_code(std::errc::bad_file_descriptor);
  int planned = 0;
  const size_t allowed = allowed_bytes(size, planned);
  size_t off = 0;
  while (off < allowed) {
    const ssize_t n = ::write(fd_, data + off, allowed - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_ = std::error_code(errno, std::generic_category());
    if (n == 0) return error_ = std::make_error_code(std::errc::io_error);
    off += static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  if (planned) error_ = std::error_code(planned, std::generic_category());
  return error_;
}

std::error_code FileWriter::close() {
  if (fd_ < 0) return error_ ? error_ : std::make_error_code(std::errc::bad_file_descriptor);
  const int rc = ::close(fd_);
  fd_ = -1;
  if (!error_ && rc != 0) error_ = std::error_code(errno, std::generic_category());
  int planned = 0;
  if (!error_ && written_ > 0 && failing_now(planned)) error_ = std::error_code(planned, std::generic_category());
  return error_;
}

void fail_file_writes_after(uint64_t bytes, int error) {
  std::lock_guard lk(g_fail_mu);
  g_failing = true;
  g_fail_budget = bytes;
  g_fail_error = error;
  g_fail_armed = true;
}

void stop_failing_file_writes() {
  std::lock_guard lk(g_fail_mu);
  g_failing = false;
  g_fail_armed = false;
}

bool is_disk_full(const std::error_code& ec) {
  return ec && ec.category() == std::generic_category() && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

}  // namespace tollmark::platform
