#include "rip/ripped/pending_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "util/digest.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

PendingDigest::PendingDigest(const fs::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  if (::fstat(fd_, &opened_) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  try {
    thread_ = std::thread([this] { result_ = util::sha256_fd_hex(fd_, &stop_); });
  } catch (const std::system_error&) {
    result_ = util::sha256_fd_hex(fd_);  // no thread to be had: hashed here and now
  }
}

PendingDigest::~PendingDigest() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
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
  if (fd_ < 0) return false;
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  return now.st_dev == opened_.st_dev && now.st_ino == opened_.st_ino && now.st_size == opened_.st_size &&
         now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
}

}  // namespace tollmark::rip
