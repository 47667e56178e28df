#pragma once
// The folders a change is about to make, noted before it makes them, so that a change refused part
// way (a disk that has just filled) takes back what it made and leaves nothing of itself.
#include <filesystem>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::platform {

class FoldersMade {
 public:
  // The folders from below `root` down to `path` (both within one tree) that are not there now.
  FoldersMade(FileSystem& files, const std::filesystem::path& root, const std::filesystem::path& path);

  // Removes them innermost first; one another change has put something in meanwhile is not
  // empty, and stays. Not synced (an empty folder back after a power cut holds nothing).
  void take_back() const;

 private:
  FileSystem& files_;
  std::vector<std::filesystem::path> made_;  // outermost first
};

}  // namespace tollmark::platform
