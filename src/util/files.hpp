#pragma once
// File-name helpers shared by every subsystem. Files are read and written through the App's
// FileSystem (platform/file_reads.hpp, atomic_file.hpp). Safe from any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::util {

namespace fs = std::filesystem;

// Stem and extension of a file name as the standard path splitting does it: the last dot, leading
// dots ignored ("archive.tar.gz" -> "archive.tar" + ".gz", ".hidden" -> ".hidden" + "").
std::pair<std::string, std::string> split_extension(std::string_view name);

}  // namespace tollmark::util
