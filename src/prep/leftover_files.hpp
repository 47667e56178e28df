#pragma once
// Removing what a step of the program left behind (a temporary copy, the files of a step that
// failed) through the App's file system. Such a file changes nothing the caller was told: when it
// cannot go, the failure is logged with `what` and the file's path, and the caller goes on (the
// next start's sweep or the next run of the step replaces it).
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"

namespace tollmark::prep {

// Translation key of the refusal of a delete whose files could not all be removed.
inline constexpr const char* FILES_NOT_REMOVED_KEY = "err_files_not_removed";

void remove_leftover(platform::FileSystem& files, const std::filesystem::path& path, std::string_view what);

// A working file removed as a leftover however the scope that made it ends.
struct RemovedAtEnd {
  platform::FileSystem& files;
  std::filesystem::path path;
  const char* what;
  RemovedAtEnd(platform::FileSystem& f, std::filesystem::path p, const char* w) : files(f), path(std::move(p)), what(w) {}
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  ~RemovedAtEnd() {
    if (!path.empty()) remove_leftover(files, path, what);
  }
};

}  // namespace tollmark::prep
