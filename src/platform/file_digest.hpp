#pragma once
// Digests of files read through the FileSystem they are given (the App's), so that a test can fail
// the read. Safe from any thread; one ReadableFile from one thread at a time.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_system.hpp"

namespace tollmark::platform {

// SHA-256 (lower-case hexadecimal) of what `file` reads from offset 0 to its end, in pieces;
// nullopt on a read error, or once `stop` is set (checked between pieces).
std::optional<std::string> sha256_of(ReadableFile& file, const std::atomic<bool>* stop = nullptr);

// SHA-256 of the file at `path`; nullopt when it cannot be opened or read.
std::optional<std::string> sha256_file_hex(FileSystem& files, const std::filesystem::path& path);

// SHA-256 of the file at `path` into `hex`; the error of its open or of a read, so that a caller
// can tell a file that is not there from one that could not be read.
std::error_code sha256_file(FileSystem& files, const std::filesystem::path& path, std::string& hex);

}  // namespace tollmark::platform
