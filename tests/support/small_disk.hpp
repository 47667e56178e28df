#pragma once
// A real, small file system (tmpfs) mounted on a fresh folder for the length of a test, to try how
// the program copes with a disk that is full or fills up. Mounting needs the right to mount (root in
// the test container); where it is missing, available() is false and the test skips with reason().
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tollmark::test {

class SmallDisk {
 public:
  explicit SmallDisk(uint64_t bytes = 8u * 1048576u);
  // Mounted on `at` (created when missing), for example a folder inside a test's program folder.
  SmallDisk(const std::filesystem::path& at, uint64_t bytes);
  ~SmallDisk();  // unmounts (lazily, so a file still open in the test cannot keep it)
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool available() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& path() const { return path_; }

  // Fills the file system up to its last byte with a filler file; the free bytes left behind.
  uint64_t fill();
  // Fills it so that only about `bytes` stay free.
  void fill_leaving(uint64_t bytes);
  // Removes the filler: the room is back.
  void free_up();
  uint64_t free_bytes() const;
  // Mounts the file system again read-only (no user, root included, can write it then); false when
  // that was refused.
  bool make_read_only();

 private:
  void mount(uint64_t bytes);
  std::optional<TempDir> dir_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace tollmark::test
