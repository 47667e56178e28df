#pragma once
// What the file systems of the tests share: an errno as the error value a FileSystem answers, and a
// name as they compare names.
#include <filesystem>
#include <system_error>

namespace tollmark::test {

inline std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// The name as the test file systems keep and compare it: absolute, without "." or ".." or a
// trailing separator.
inline std::filesystem::path plain_name(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(p, ec);
  std::filesystem::path out = (ec ? p : abs).lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

}  // namespace tollmark::test
