#include "platform/file_digest.hpp"

#include <memory>
#include <vector>

#include "util/digest.hpp"

namespace tollmark::platform {

namespace {

// One read of a file being hashed: small enough to stay in the core's cache until it is hashed.
constexpr size_t HASH_READ_BYTES = 256u << 10;

}  // namespace

std::optional<std::string> sha256_of(ReadableFile& file, const std::atomic<bool>* stop) {
  util::Sha256 digest;
  if (!digest.ok()) return std::nullopt;
  std::vector<char> buf(HASH_READ_BYTES);
  for (uint64_t at = 0;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
    size_t got = 0;
    if (file.read(buf.data(), buf.size(), at, got)) return std::nullopt;
    digest.add(buf.data(), got);
    at += got;
    if (got < buf.size()) break;
  }
  return digest.hex();
}

std::optional<std::string> sha256_file_hex(FileSystem& files, const std::filesystem::path& path) {
  std::unique_ptr<ReadableFile> file;
  if (files.open_for_reading(path, file)) return std::nullopt;
  return sha256_of(*file);
}

}  // namespace tollmark::platform
