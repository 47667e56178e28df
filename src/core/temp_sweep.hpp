#pragma once
#include <filesystem>

#include "platform/file_system.hpp"

namespace tollmark::core {

struct TempSweepRule {
  const char* folder;
  double max_age_s;
};
// Folders under the program folder and how old a file in them may grow.
constexpr TempSweepRule TEMP_SWEEP_RULES[] = {
    {"_temp", 86400.0},
    {"_prepare_temp", 604800.0},
    {"_autoprep_temp", 604800.0},
};

struct TempSweepResult {
  long files = 0;
  unsigned long long bytes = 0;
};

// Deletes files older than their folder's limit and then empty sub-folders, never following a
// symbolic link and never touching anything outside the three roots, each removal through `files`
// (counted only when made). Logs the totals line.
TempSweepResult sweep_temp_dirs(platform::FileSystem& files, const std::filesystem::path& base_dir);

}  // namespace tollmark::core
