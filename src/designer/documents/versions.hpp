#pragma once
// Version folders of a design: versions/<n> holding doc.json, the tiles (hard links or copies)
// and version.json, which marks a version as complete.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/file_system.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

// versions/<n> of the design folder when n >= 1 and it holds version.json, else nullopt; throws
// FileUnreadable when the record cannot be looked at or a folder stands in its place.
std::optional<fs::path> version_dir(platform::FileSystem& files, const fs::path& folder, int64_t n);
// The number a new version takes: one more than the highest of `counted` (the row's count) and
// every complete version folder, so a version whose row update failed never blocks later ones.
// Throws fs::filesystem_error when the versions folder cannot be listed.
int64_t next_version_number(platform::FileSystem& files, const fs::path& folder, int64_t counted);

}  // namespace tollmark::designer
