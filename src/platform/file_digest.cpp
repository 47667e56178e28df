#include "platform/file_digest.hpp"

#include <memory>
#include <vector>

#include "util/digest.hpp"

namespace tollmark::platform {

namespace {

// One read of a file being hashed: small enough to stay in the core's cache until it is hashed.
constexpr size_t HASH_READ_BYTES = 256u << 10;

// The digest of what `file` reads into `hex`; the read's error, or operation_canceled once `stop`
// is set (checked between pieces).
std::error_code hash_file(ReadableFile& file, const std::atomic<bool>* stop, std::string& hex) {
  util::Sha256 digest;
  if (!digest.ok()) return std::make_error_code(std::errc::not_enough_memory);
  std::vector<char> buf(HASH_READ_BYTES);
  for (uint64_t at = 0;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::make_error_code(std::errc::operation_canceled);
    size_t got = 0;
    if (const std::error_code ec = file.read(buf.data(), buf.size(), at, got)) return ec;
    digest.add(buf.data(), got);
    at += got;
    if (got < buf.size()) break;
  }
  hex = digest.hex();
  return {};
}

}  // namespace

std::optional<std::string> sha256_of(ReadableFile& file, const std::atomic<bool>* stop) {
  std::string hex;
  if (hash_file(file, stop, hex)) return std::nullopt;
  return hex;
}

std::optional<std::string> sha256_file_hex(FileSystem& files, const std::filesystem::path& path) {
  std::string hex;
  if (sha256_file(files, path, hex)) return std::nullopt;
  return hex;
}

std::error_code sha256_file(FileSystem& files, const std::filesystem::path& path, std::string& hex) {
  hex.clear();
  std::unique_ptr<ReadableFile> file;
  if (const std::error_code ec = files.open_for_reading(path, file)) return ec;
  return hash_file(*file, nullptr, hex);
}

}  // namespace tollmark::platform
