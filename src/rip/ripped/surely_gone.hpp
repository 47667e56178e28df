#pragma once
// A look at a ripped file before a record of it is dropped or given up: only a name that is surely
// no file counts as gone. A look that fails (a disk or share that errs) says nothing, so the record
// stays and the read that follows tells the failure.
#include <filesystem>

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

// True when nothing is at `path`, or what is there is no file (a link followed); false when a file
// is there or the look fails.
bool surely_no_file(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace tollmark::rip
