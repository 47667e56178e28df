#pragma once
// The checked file writer: every file the program writes is written through it (directly, or by
// the atomic saves and copies of atomic_file.hpp). Every write, the byte count, the sync and the
// close are checked, so a full disk is never taken for a finished file, and errors come back as
// values with their errno. It writes through the FileSystem it is given (the App's), which tests
// wrap to make it fail on purpose. One writer is used by one thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"

namespace tollmark::platform {

struct OpenOptions {
  int mode = 0600;         // permission bits of a new file
  bool exclusive = false;  // fail when the name exists (O_EXCL) instead of truncating it
};

class FileWriter {
 public:
  explicit FileWriter(FileSystem& files) : files_(&files) {}
  ~FileWriter();  // closes without checking; call close() to learn whether the file is whole
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Creates (or truncates) the file, never through a symbolic link; the error, or none.
  std::error_code open(const std::filesystem::path& path, const OpenOptions& options = {});
  // Opens an existing file to write into it where its callers say (write_at), keeping its length
  // and bytes; never through a symbolic link. The error, or none.
  std::error_code open_existing(const std::filesystem::path& path);
  // Writes all `size` bytes; the first error sticks and later writes do nothing.
  std::error_code write(const char* data, size_t size);
  // Writes all `size` bytes at `offset` of the file, as write() does otherwise.
  std::error_code write_at(const char* data, size_t size, uint64_t offset);
  // Flushes the file to the disk (fsync); the first error, or none.
  std::error_code sync();
  // Closes the file; the first error of any write, sync or of the close itself, or none.
  std::error_code close();
  // Closes a file being given up, its content dropped first (WritableFile::discard); the error of
  // that, or none.
  std::error_code discard();

  uint64_t written() const { return written_; }
  bool is_open() const { return file_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }
  FileSystem& files() const { return *files_; }
  // The first error with the file's path (empty when none).
  WriteError error() const { return {error_, path_}; }

 private:
  std::error_code open_as(const std::filesystem::path& path, OpenFor how, int mode);
  std::error_code put(const char* data, size_t size, const uint64_t* offset);

  FileSystem* files_;
  std::unique_ptr<WritableFile> file_;
  uint64_t written_ = 0;
  std::filesystem::path path_;
  std::error_code error_;
};

}  // namespace tollmark::platform
