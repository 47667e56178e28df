#pragma once
// The pattern both disk caches of previews follow: a flat folder of "<format>-<40 hex><ext>"
// entries, each written to "<entry stem>.<pid>.<thread>.tmp" and renamed into place, pruned to a
// byte budget least recently used first. Every step tolerates files that vanish meanwhile.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace tollmark::preview {

inline constexpr double CACHE_STALE_TEMP_SECONDS = 600;

// 40 lower-case hexadecimal digits of the SHA-1 of `data`.
std::string sha1_hex(std::string_view data);

// Writes `data` to the entry through `files`, its temporary file and one rename; creates the
// folder. Throws platform::WriteFailed (a std::filesystem::filesystem_error) on failure.
void write_cache_entry(platform::FileSystem& files, const std::filesystem::path& entry, std::string_view data);

// Deletes ".tmp" files older than CACHE_STALE_TEMP_SECONDS and `ext` files not named
// "<format>-...", then the oldest (ties: smaller, then path) tagged entries until they hold at most
// `budget` bytes, each removal through `files`. Other files are left alone. Never throws on
// file-system errors: a file that cannot go is logged and counted as kept.
void prune_cache_folder(platform::FileSystem& files, const std::filesystem::path& dir, std::string_view format, std::string_view ext,
                        uint64_t budget);

}  // namespace tollmark::preview
