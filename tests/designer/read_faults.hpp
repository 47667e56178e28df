#pragma once
// What the designer's read-fault tests do to a stored file, and the tree they hold unchanged.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "support/faulty_file_system.hpp"

namespace tollmark::test {

enum class Spoil { eio, eacces, folder, gone };

inline const char* spoil_name(Spoil s) {
  switch (s) {
    case Spoil::eio: return "the disk fails its reads";
    case Spoil::eacces: return "no permission to open it";
    case Spoil::folder: return "a folder in its place";
    case Spoil::gone: return "gone";
  }
  return "";
}

inline void spoil(FaultyFileSystem& faults, Spoil how, const std::filesystem::path& file) {
  switch (how) {
    case Spoil::eio: faults.fail_reads_under(file, EIO); break;
    case Spoil::eacces: faults.fail_opens_under(file, EACCES); break;
    case Spoil::folder:
      std::filesystem::remove(file);
      std::filesystem::create_directory(file);
      break;
    case Spoil::gone: std::filesystem::remove(file); break;
  }
}

// Every name below a folder with its size (folders as -1): what a GET or a refused write must leave
// as it was.
inline std::map<std::string, int64_t> names_below(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, int64_t> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    out[it->path().lexically_relative(root).string()] = it->is_directory() ? -1 : static_cast<int64_t>(it->file_size());
  return out;
}

}  // namespace tollmark::test
