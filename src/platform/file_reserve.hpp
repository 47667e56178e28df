#pragma once
// Creating a file with its full length reserved on disk, the way Windows sets a file's end ahead
// of writing into it: the blocks are allocated up front (so a later write cannot fail for lack of
// room) and read as zero bytes until written. Safe from any thread.
#include <cstdint>
#include <filesystem>

#include "platform/file_system.hpp"

namespace tollmark::platform {

// Creates the new file `path` (never an existing one) with `length` bytes reserved, through
// `files`. Where the file system cannot allocate ahead the file just gets its length. Returns 0 or
// an errno value (ENOSPC when the disk has no room); on failure no file is left behind.
int create_reserved_file(FileSystem& files, const std::filesystem::path& path, uint64_t length);

}  // namespace tollmark::platform
