/*
 * Each request is tallied under the key that plain_name() gives and then handed to the wrapped
 * file system, so a call that fails there is counted too.
 */
#include "support/counting_file_system.hpp"

#include "support/file_system_names.hpp"

namespace tollmark::test {

namespace fs = std::filesystem;

CountingFileSystem::Counts CountingFileSystem::counts(const fs::path& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(plain_name(path));
  // find() is used rather than operator[] so that asking about an unknown name gives zeros and
  // adds no entry.
  return it == counts_.end() ? Counts{} : it->second;
}

void CountingFileSystem::reset() {
  std::lock_guard lock(mu_);
  counts_.clear();
}

std::error_code CountingFileSystem::open_for_reading(const fs::path& path, std::unique_ptr<platform::ReadableFile>& file) {
  {
    // The lock ends before the wrapped call, so slow file work does not hold up other threads.
    std::lock_guard lock(mu_);
    ++counts_[plain_name(path)].opens;
  }
  return target().open_for_reading(path, file);
}

std::error_code CountingFileSystem::status(const fs::path& path, platform::FileStatus& status) {
  {
    std::lock_guard lock(mu_);
    ++counts_[plain_name(path)].looks;
  }
  return target().status(path, status);
}

std::error_code CountingFileSystem::link_status(const fs::path& path, platform::FileStatus& status) {
  {
    std::lock_guard lock(mu_);
    ++counts_[plain_name(path)].looks;
  }
  return target().link_status(path, status);
}

}  // namespace tollmark::test
