#pragma once
// The switches of the program's test-only faults (its disk's faults, a power cut, a clock that
// jumps): each an environment variable naming a control file that a test of the whole program
// writes and the program reads again every short while. Never in a shipped build.
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::app {

inline constexpr size_t CONTROL_FILE_READ_BYTES = 16 * 1024;  // a word, or a few lines of paths

// The control file the variable `env` names; none when it is unset or empty, and none in a shipped
// build, where a set variable is ignored with a warning.
std::optional<std::filesystem::path> test_only_control(const char* env);

// The first CONTROL_FILE_READ_BYTES of a control file, or "" when it cannot be read. Read from this
// machine's disk itself: the control file is the switch of the faults the program's file system
// makes, so no fault of it may hide it.
std::string read_control_file(const std::filesystem::path& control);

}  // namespace tollmark::app
