#pragma once
// What a process killed in the middle of a write leaves behind, removed at the start: the staging
// folders of designer sends (<id>.tmp beside the sends) and the temporary copies of the settings
// file and its mirror (<file>.<pid>.tmp) of processes that no longer run.
#include <cstddef>

namespace tollmark::core {
class App;
}

namespace tollmark::app {

struct LeftoverSweepResult {
  size_t send_stagings = 0;
  size_t settings_temps = 0;
};

// Runs before any send or settings save of this process; never follows a symbolic link.
LeftoverSweepResult sweep_leftovers(core::App& app);

}  // namespace tollmark::app
