#pragma once
// Digests of bytes in memory and of files, as lower-case hexadecimal text. Safe from any thread.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::util {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
// SHA-256 of a file's content, read in pieces; nullopt when it cannot be opened or read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);
// SHA-256 of what an open descriptor reads from offset 0 to its end (positioned reads: the
// descriptor's own offset is left alone); nullopt on a read error, or once `stop` is set (checked
// between pieces).
std::optional<std::string> sha256_fd_hex(int fd, const std::atomic<bool>* stop = nullptr);

}  // namespace tollmark::util
