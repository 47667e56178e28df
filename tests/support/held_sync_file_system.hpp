#pragma once
// A file system whose file syncs are slow or held on purpose, over another one: a test holds the
// syncs of the files whose names start with a prefix until it lets them go (and waits until one is
// held), a benchmark gives each such sync a fixed extra time, as a slow disk would. Safe from any
// thread.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_system.hpp"

namespace tollmark::test {

class HeldSyncFileSystem : public platform::FileSystemWrapper {
 public:
  // A held sync goes on by itself after this long, so a test that fails never hangs.
  static constexpr std::chrono::seconds HOLD_LIMIT{120};

  explicit HeldSyncFileSystem(std::shared_ptr<platform::FileSystem> target = platform::local_file_system());

  // The syncs of files whose names start with `prefix`, and of every folder, take `extra` longer
  // from now on.
  void slow_syncs(const std::string& prefix, std::chrono::milliseconds extra);
  // The syncs of files whose names start with `prefix` wait from now on until release().
  void hold_syncs(const std::string& prefix);
  // Lets every held sync go on, and later ones pass.
  void release();
  // Waits until a sync is held (false: none came within `limit`).
  bool wait_held(std::chrono::milliseconds limit);

  std::error_code open_for_writing(const std::filesystem::path& path, platform::OpenFor how, int mode,
                                   std::unique_ptr<platform::WritableFile>& file) override;
  std::error_code sync_folder(const std::filesystem::path& dir) override;

  // Called by the files it opened before their sync.
  void before_sync(const std::string& name);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string prefix_;            // empty: every sync passes
  bool holding_ = false;
  std::chrono::milliseconds extra_{0};
  int held_ = 0;                  // syncs waiting now
};

}  // namespace tollmark::test
