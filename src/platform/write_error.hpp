#pragma once
// The outcome of a file write made through the checked writer: which file, and the error with its
// errno kept (never an English text to be searched later). Callers decide by the code: a full disk
// (or quota) becomes 507, a read-only disk or any other write error a 500 naming what was not saved.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tollmark::platform {

struct WriteError {
  std::error_code code;          // generic_category errno; empty when the write succeeded
  std::filesystem::path path;    // the file that was being written

  explicit operator bool() const { return static_cast<bool>(code); }
  bool ok() const { return !code; }
  // The disk (or the user's quota on it) is full.
  bool disk_full() const;
  // The disk or folder refuses writes (read-only file system, no permission).
  bool read_only() const;
  // "path: message", for log lines only; a reply never carries it.
  std::string describe() const;
};

// A failed write thrown through code that cannot return the error (a library callback, a deep
// helper). The router answers it as a failed write: 507 for a full disk, else 500. It is a
// filesystem_error (code and path), so callers that catch those see it as one.
class WriteFailed : public std::filesystem::filesystem_error {
 public:
  explicit WriteFailed(WriteError error);
  const WriteError& error() const { return error_; }

 private:
  WriteError error_;
};

// The failed write that `e` is, or carries nested (std::throw_with_nested), or nullopt.
std::optional<WriteError> write_failure_in(const std::exception& e);

// Throws WriteFailed when `error` holds one.
void throw_if_failed(const WriteError& error);

// The error of a `std::filesystem` call as a write error of `path`.
WriteError write_error(const std::error_code& ec, const std::filesystem::path& path);
// The current errno as a write error of `path`.
WriteError errno_write_error(const std::filesystem::path& path);

// True for an error that means the disk (or the user's quota on it) is full.
bool is_disk_full(const std::error_code& ec);

}  // namespace tollmark::platform
