#pragma once
// Digests of bytes in memory, as lower-case hexadecimal text. Safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::util {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
// SHA-256 of a file's content, read in pieces; nullopt when it cannot be opened or read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace tollmark::util
