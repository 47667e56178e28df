#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::test {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tollmark-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file (creating its folders); returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);
// The whole file, read from this machine's disk; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Sets a file's modification time to `age_s` seconds before now.
void set_age(const std::filesystem::path& path, double age_s);
// Sets a file's (or folder's) access and modification times to `stamp` (epoch seconds, to the
// nanosecond); a failure throws, which fails the test.
void set_file_times(const std::filesystem::path& path, double stamp);

}  // namespace tollmark::test
