/*
 * Passes on the FileSystem's error as its bare number, 0 for success.
 */
#include "platform/file_reserve.hpp"

namespace tollmark::platform {

int create_reserved_file(FileSystem& files, const std::filesystem::path& path, uint64_t length) {
  return files.reserve_file(path, length).value();
}

}  // namespace tollmark::platform
