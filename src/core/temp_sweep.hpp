#pragma once
#include <filesystem>

#include "platform/file_system.hpp"

namespace tollmark::core {

struct TempSweepRule {
  const char* folder;
  double max_age_s;  // TEMP_SWEEP_EVERY_FILE: whatever its age
};
constexpr double TEMP_SWEEP_EVERY_FILE = -1.0;
// Folders under the program folder and how old a file in them may grow. "_temp" holds only the
// working copies of requests, each removed when its request ends: what the start finds there is of
// a request an earlier run never ended (a kill), or a removal a power cut undid, and nobody's.
constexpr TempSweepRule TEMP_SWEEP_RULES[] = {
    {"_temp", TEMP_SWEEP_EVERY_FILE},
    {"_prepare_temp", 604800.0},
    {"_autoprep_temp", 604800.0},
};

struct TempSweepResult {
  long files = 0;
  unsigned long long bytes = 0;
};

// At the start, before any request: deletes files older than their folder's limit and then empty
// sub-folders, never following a symbolic link and never touching anything outside the three
// roots, each removal through `files` (counted only when made). Logs the totals line.
TempSweepResult sweep_temp_dirs(platform::FileSystem& files, const std::filesystem::path& base_dir);

}  // namespace tollmark::core
