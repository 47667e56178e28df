#pragma once
#include <filesystem>

namespace tollmark::core {
class App;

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
// symbolic link and never touching anything outside the three roots. Logs the totals line.
TempSweepResult sweep_temp_dirs(const std::filesystem::path& base_dir);

}  // namespace tollmark::core
