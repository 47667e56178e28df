#pragma once
// Faults of the program's own disk for tests of the whole program (the shop day): with the
// environment variable TOLLMARK_TEST_ONLY_DISK_FAULTS naming a control file, every change the
// program makes below its program folder fails while that file says so: "full" as a full disk
// (ENOSPC: removals still pass), "read-only" as a read-only one (EROFS: every change refused);
// "unreadable" fails every file opened for reading there (EIO) and lets changes through;
// "fills-up <n> <mark>" as a disk that fills in the middle of the program's work: the next n
// changes that take room (a file opened for writing, room reserved, a folder, a second name) pass,
// the next finds none (ENOSPC) and from then on it is full (for writes and syncs and database
// changes too), while a rename or a removal, which takes no room, still passes. A line with another mark (the caller's
// count, say) gives n changes again; n is at most TEST_FILLS_UP_ROOM_MAX.
// Anything else, or no file, lets every change through. The lines after the first may name, each
// as "unreadable <absolute path>", a file or folder anywhere (a ripped file, a part file, a preset's
// settings) whose reads fail likewise at and below it, TEST_UNREADABLE_PATHS_MAX of them at most.
// Never in a shipped build: there the variable is ignored with a warning.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/file_system.hpp"

namespace tollmark::app {

inline constexpr const char* TEST_DISK_FAULTS_ENV = "TOLLMARK_TEST_ONLY_DISK_FAULTS";
inline constexpr double TEST_DISK_FAULTS_READ_EVERY_S = 0.05;  // the control file is read again after this
inline constexpr size_t TEST_UNREADABLE_PATHS_MAX = 16;          // the paths the control file may name
inline constexpr int64_t TEST_FILLS_UP_ROOM_MAX = 1000;           // the changes a disk that fills up may still take

// `files`, or a wrapper of it that fails what the control file says below `program_dir`.
std::shared_ptr<platform::FileSystem> with_test_disk_faults(std::shared_ptr<platform::FileSystem> files,
                                                            const std::filesystem::path& program_dir);

// The power cut, for tests of the whole program likewise: with TOLLMARK_TEST_ONLY_POWER_CUT naming a
// control file, the program runs on the power-cut file system (platform/power_cut_file_system.hpp),
// which remembers what was synced of the changes below the program folder. Once the control file
// begins with "cut", the power is cut within TEST_DISK_FAULTS_READ_EVERY_S: every change there
// that was not synced is undone, as a real cut leaves the disk, and every change from then on,
// wherever it is, is refused (EIO) until the process ends; a new start is the power back. The cut
// is told in the log as "Test-only power cut: the power is off (<the control file's first line>)",
// so that a test knows when to end the process. Never in a shipped build either.
// TOLLMARK_TEST_ONLY_POWER_CUT_ALSO may name, beside it, folders of the shop (an art folder) whose
// changes the cut undoes as the program folder's: absolute paths separated as a PATH is (';' on
// Windows, ':' elsewhere), TEST_POWER_CUT_FOLDERS_MAX of them at most; one that is not absolute is
// left out with a warning.
inline constexpr const char* TEST_POWER_CUT_ENV = "TOLLMARK_TEST_ONLY_POWER_CUT";
inline constexpr const char* TEST_POWER_CUT_ALSO_ENV = "TOLLMARK_TEST_ONLY_POWER_CUT_ALSO";
inline constexpr size_t TEST_POWER_CUT_FOLDERS_MAX = 8;
inline constexpr const char* TEST_POWER_CUT_TOLD = "Test-only power cut: the power is off";

// `files`, or the power-cut file system over it, cut when the control file says so.
std::shared_ptr<platform::FileSystem> with_test_power_cut(std::shared_ptr<platform::FileSystem> files,
                                                          const std::filesystem::path& program_dir);

}  // namespace tollmark::app
