#pragma once
// A new file written from data that arrives piece by piece (an upload's file part): every write,
// the byte count and the close are checked, so a full disk is never taken for a finished file.
// Writes can be made to fail on purpose (fail_file_writes_after) to try how callers cope with a
// disk that is full or fills up midway.
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tollmark::platform {

class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();  // closes without checking; call close() to learn whether the file is whole
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Creates (or truncates) the file; the error, or none.
  std::error_code open(const std::filesystem::path& path);
  // Writes all `size` bytes; the first error sticks and later writes do nothing.
  std::error_code write(const char* data, size_t size);
  // Closes the file; the first error of any write or of the close itself, or none.
  std::error_code close();

  uint64_t written() const { return written_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint64_t written_ = 0;
  std::error_code error_;
};

// From now on, writes of every FileWriter fail with `error` (an errno value such as ENOSPC) once
// `bytes` more bytes have been written in all, and the close of a file written past it fails too.
void fail_file_writes_after(uint64_t bytes, int error);
// Writes succeed again.
void stop_failing_file_writes();

// True for an error that means the disk (or the user's quota on it) is full.
bool is_disk_full(const std::error_code& ec);

}  // namespace tollmark::platform
