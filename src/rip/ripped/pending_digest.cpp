#include "rip/ripped/pending_digest.hpp"

#include <system_error>

#include "platform/file_digest.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

PendingDigest::PendingDigest(platform::FileSystem& files, const fs::path& path, const platform::FileStatus* looked)
    : files_(files) {
  // Looked at before the open (here, or by the caller's look): a file put in its place in between
  // makes same_file() false, never a wrong digest taken for the right one.
  if (looked)
    opened_ = *looked;
  else
    look_error_ = files_.status(path, opened_);
  if (!look_error_) open_error_ = files_.open_for_reading(path, file_);
  if (look_error_ || open_error_) {
    file_.reset();
    return;
  }
  try {
    thread_ = std::thread([this] { result_ = platform::sha256_of(*file_, &stop_); });
  } catch (const std::system_error&) {
    result_ = platform::sha256_of(*file_);  // no thread to be had: hashed here and now
  }
}

PendingDigest::~PendingDigest() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

const std::string& PendingDigest::get() {
  if (!joined_) {
    if (thread_.joinable()) thread_.join();
    joined_ = true;
    digest_ = result_.value_or("");
  }
  return digest_;
}

bool PendingDigest::same_file(const fs::path& path) const {
  if (!file_) return false;
  platform::FileStatus now;
  if (files_.status(path, now)) return false;
  return now.device == opened_.device && now.inode == opened_.inode && now.size == opened_.size &&
         now.write_time == opened_.write_time;
}

}  // namespace tollmark::rip
