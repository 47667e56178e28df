#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tollmark::fuzz {

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollmark-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::filesystem::path input_file(const uint8_t* data, size_t size, std::string_view name) {
  auto path = scratch_dir() / std::string(name);
  // A disk that is full for a moment (other programs share it) is no finding: the write is tried
  // again for 20 s (within the time an input may take), the folder made again if it went, before
  // the run stops saying why.
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (out) return path;
    if (attempt == 20) {
      std::fprintf(stderr, "fuzz: the input file %s could not be written; the disk may be full\n", path.c_str());
      std::abort();
    }
    ::sleep(1);
  }
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace tollmark::fuzz
