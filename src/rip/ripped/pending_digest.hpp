#pragma once
// The SHA-256 of a ripped file, taken on a helper thread while the caller goes on placing and
// counting the same file. The file is opened at construction, so it may be renamed or moved within
// its volume meanwhile and the digest is still of the bytes it held. One owner thread; get() and
// same_file() from it only.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file_system.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

class PendingDigest {
 public:
  // Opens `path` through `files` and starts hashing it; a file that cannot be opened gives "".
  // `files` outlives the digest. `looked`: what a look at `path` made before this told (its volume,
  // file number, length and time), taken for the file's instead of looking again.
  PendingDigest(platform::FileSystem& files, const fs::path& path, const platform::FileStatus* looked = nullptr);
  // Stops the hashing if it is still running and waits for the thread.
  ~PendingDigest();
  PendingDigest(const PendingDigest&) = delete;
  PendingDigest& operator=(const PendingDigest&) = delete;

  // The lower-case hexadecimal digest, waiting for it; "" when the file could not be read.
  const std::string& get();
  // True when `path` names the very file being hashed, unchanged since it was opened (same volume,
  // file number, length and modification time): its digest is this one.
  bool same_file(const fs::path& path) const;
  // Why the look at the file (when the caller gave none) failed, and why its open failed (ENOENT:
  // nothing there); none when it was opened.
  std::error_code look_error() const { return look_error_; }
  std::error_code open_error() const { return open_error_; }

 private:
  platform::FileSystem& files_;
  std::unique_ptr<platform::ReadableFile> file_;
  platform::FileStatus opened_;
  std::error_code look_error_, open_error_;
  std::atomic<bool> stop_{false};
  std::optional<std::string> result_;  // written by the thread, read after it is joined
  std::string digest_;
  std::thread thread_;
  bool joined_ = false;
};

}  // namespace tollmark::rip
