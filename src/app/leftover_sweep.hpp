#pragma once
// What a process killed in the middle of a write leaves behind, removed at the start: the staging
// folders of designer sends (<id>.tmp beside the sends) and of hot-folder sends (the program
// folder's _temp/stage_<hex>), the temporary copies of the settings
// file and its mirror of an older form (<file>.<pid>.tmp) of processes that no longer run, and
// every file and folder of the program folder and of the pinned art folders under the program's
// temporary names (platform::temporary_name, temporary_folder_name) that is older than the start.
#include <cstddef>

namespace tollmark::core {
class App;
}

namespace tollmark::app {

struct LeftoverSweepResult {
  size_t send_stagings = 0;  // designer sends' and hot-folder sends' staging folders
  size_t settings_temps = 0;
  size_t write_temps = 0;
};

// Runs before any send or settings save of this process; never follows a symbolic link.
LeftoverSweepResult sweep_leftovers(core::App& app);

}  // namespace tollmark::app
