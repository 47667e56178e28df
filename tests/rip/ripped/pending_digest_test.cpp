#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "rip/ripped/pending_digest.hpp"
#include "platform/file_digest.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "util/digest.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

std::string bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// The digest is of the bytes the file held when it was opened, whatever becomes of its name, and it
// stands for a path only while that path is the same, unchanged file.
TEST(PendingDigest, FollowsTheOpenedFile) {
  test::TempDir dir;
  const std::string content = bytes(3u << 20, 1);
  const fs::path first = dir / "Cup__tmcup1.isi", moved = dir / "printer" / "Cup.isi";
  test::write_file(first, content);
  fs::create_directories(moved.parent_path());

  PendingDigest digest(*platform::local_file_system(), first);
  fs::rename(first, moved);  // placed while it is hashed
  EXPECT_TRUE(digest.same_file(moved));
  EXPECT_FALSE(digest.same_file(first));
  EXPECT_EQ(digest.get(), util::sha256_hex(content));

  // Other bytes put in its place are another file.
  fs::rename(test::write_file(dir / "new.tmp", bytes(3u << 20, 2)), moved);
  EXPECT_FALSE(digest.same_file(moved));
  EXPECT_EQ(digest.get(), util::sha256_hex(content));

  PendingDigest missing(*platform::local_file_system(), dir / "none.isi");
  EXPECT_EQ(missing.get(), "");
  EXPECT_FALSE(missing.same_file(dir / "none.isi"));

  {
    PendingDigest dropped(*platform::local_file_system(), moved);  // given up before it is asked for: stops and cleans up
  }
  EXPECT_EQ(platform::sha256_file_hex(*platform::local_file_system(), moved), util::sha256_hex(bytes(3u << 20, 2)));

  // A disk that refuses the read gives no digest, and the file is not taken for the hashed one.
  test::FaultyFileSystem faults;
  faults.fail_reads_under(dir.path(), EIO);
  PendingDigest refused(faults, moved);
  EXPECT_EQ(refused.get(), "");
  EXPECT_FALSE(refused.same_file(moved));
}

}  // namespace
}  // namespace tollmark::rip
