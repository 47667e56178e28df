/*
 * Walks from a root down to a path to note the folders that are absent, and later removes them
 * deepest first, ignoring failures.
 */
#include "platform/folders_made.hpp"

#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

FoldersMade::FoldersMade(FileSystem& files, const fs::path& root, const fs::path& path) : files_(files) {
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return;
  fs::path at = root;
  for (const auto& part : rel) {
    at /= part;
    // Below a missing folder nothing can exist, so is_folder is asked no further.
    if (!made_.empty() || !is_folder(files_, at)) made_.push_back(at);
  }
}

void FoldersMade::take_back() const {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)remove_file(files_, *it);
}

}  // namespace tollmark::platform
