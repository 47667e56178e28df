#pragma once
// A file system that counts the looks at one file, over another one: how often a name was looked at
// (its kind, size and times, a link followed or not) and opened for reading, so that a test can say
// how many times a step of the program looked at a file. Every call passes on unchanged.
// Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/file_system.hpp"

namespace tollmark::test {

class CountingFileSystem : public platform::FileSystemWrapper {
 public:
  explicit CountingFileSystem(std::shared_ptr<platform::FileSystem> target = platform::local_file_system())
      : FileSystemWrapper(std::move(target)) {}

  struct Counts {
    uint64_t looks = 0;  // status and link_status
    uint64_t opens = 0;  // open_for_reading
  };
  // What was asked of `path` (compared as absolute names) since the last reset().
  Counts counts(const std::filesystem::path& path) const;
  void reset();

  std::error_code open_for_reading(const std::filesystem::path& path, std::unique_ptr<platform::ReadableFile>& file) override;
  std::error_code status(const std::filesystem::path& path, platform::FileStatus& status) override;
  std::error_code link_status(const std::filesystem::path& path, platform::FileStatus& status) override;

 private:
  mutable std::mutex mu_;
  std::map<std::filesystem::path, Counts> counts_;
};

}  // namespace tollmark::test
