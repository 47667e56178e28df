#pragma once
// Faults of the program's own disk for tests of the whole program (the shop day): with the
// environment variable TOLLMARK_TEST_ONLY_DISK_FAULTS naming a control file, every change the
// program makes below its program folder fails while that file says so: "full" as a full disk
// (ENOSPC: removals still pass), "read-only" as a read-only one (EROFS: every change refused);
// "unreadable" fails every file opened for reading there (EIO) and lets changes through.
// Anything else, or no file, lets every change through. Never in a shipped build: there the
// variable is ignored with a warning.
#include <filesystem>
#include <memory>

#include "platform/file_system.hpp"

namespace tollmark::app {

inline constexpr const char* TEST_DISK_FAULTS_ENV = "TOLLMARK_TEST_ONLY_DISK_FAULTS";
inline constexpr double TEST_DISK_FAULTS_READ_EVERY_S = 0.05;  // the control file is read again after this

// `files`, or a wrapper of it that fails what the control file says below `program_dir`.
std::shared_ptr<platform::FileSystem> with_test_disk_faults(std::shared_ptr<platform::FileSystem> files,
                                                            const std::filesystem::path& program_dir);

}  // namespace tollmark::app
