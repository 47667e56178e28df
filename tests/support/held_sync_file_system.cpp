/*
 * Wraps a file system so that a test can delay or block syncs. Files opened through it call
 * before_sync ahead of the real sync, on the syncing thread, while the test steers from another
 * thread through state shared under one mutex and condition variable.
 */
#include "support/held_sync_file_system.hpp"

#include <thread>

namespace tollmark::test {

namespace {

// Keeps a reference to its file system, which must therefore outlive every file opened from it.
class HeldSyncFile : public platform::WritableFile {
 public:
  HeldSyncFile(HeldSyncFileSystem& owner, std::string name, std::unique_ptr<platform::WritableFile> inner)
      : owner_(owner), name_(std::move(name)), inner_(std::move(inner)) {}
  std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
    return inner_->write(data, size, offset, done);
  }
  std::error_code sync() override {
    owner_.before_sync(name_);
    return inner_->sync();
  }
  std::error_code close() override { return inner_->close(); }

 private:
  HeldSyncFileSystem& owner_;
  std::string name_;
  std::unique_ptr<platform::WritableFile> inner_;
};

}  // namespace

HeldSyncFileSystem::HeldSyncFileSystem(std::shared_ptr<platform::FileSystem> target)
    : FileSystemWrapper(std::move(target)) {}

void HeldSyncFileSystem::slow_syncs(const std::string& prefix, std::chrono::milliseconds extra) {
  std::lock_guard lk(mu_);
  prefix_ = prefix;
  extra_ = extra;
}

// Leaves the extra delay as it was, so a held sync still sleeps for it once released.
void HeldSyncFileSystem::hold_syncs(const std::string& prefix) {
  std::lock_guard lk(mu_);
  prefix_ = prefix;
  holding_ = true;
}

void HeldSyncFileSystem::release() {
  std::lock_guard lk(mu_);
  holding_ = false;
  cv_.notify_all();
}

bool HeldSyncFileSystem::wait_held(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // Returns at once when a sync is already held, and false when none is by the limit.
  return cv_.wait_for(lk, limit, [&] { return held_ > 0; });
}

void HeldSyncFileSystem::before_sync(const std::string& name) {
  std::chrono::milliseconds extra{0};
  {
    std::unique_lock lk(mu_);
    // An empty prefix matches nothing here; "day" matches "day1.log" but not "my-day".
    if (prefix_.empty() || name.rfind(prefix_, 0) != 0) return;
    extra = extra_;
    if (holding_) {
      ++held_;
      cv_.notify_all();
      // The wait gives up the mutex, so release() can get in; HOLD_LIMIT ends it even if release()
      // never comes.
      cv_.wait_for(lk, HOLD_LIMIT, [&] { return !holding_; });
      --held_;
    }
  }
  // Slept without the mutex, so other syncs and release() need not wait for it.
  if (extra.count() > 0) std::this_thread::sleep_for(extra);  // the slow disk itself
}

// Takes the extra delay whatever the prefix, and is never held.
std::error_code HeldSyncFileSystem::sync_folder(const std::filesystem::path& dir) {
  std::chrono::milliseconds extra{0};
  {
    std::lock_guard lk(mu_);
    extra = extra_;
  }
  if (extra.count() > 0) std::this_thread::sleep_for(extra);
  return target().sync_folder(dir);
}

std::error_code HeldSyncFileSystem::open_for_writing(const std::filesystem::path& path, platform::OpenFor how, int mode,
                                                     std::unique_ptr<platform::WritableFile>& file) {
  std::unique_ptr<platform::WritableFile> inner;
  const std::error_code ec = target().open_for_writing(path, how, mode, inner);
  if (ec) return ec;
  // Only the last path component is kept, so prefixes are compared with file names, not folders.
  file = std::make_unique<HeldSyncFile>(*this, path.filename().string(), std::move(inner));
  return {};
}

}  // namespace tollmark::test
