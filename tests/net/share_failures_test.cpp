// The ways the test share fails besides a hang (every call an error, every call refused, its
// files gone, another folder's files in their place), each seen through the mount as a program
// sees a share, and each undone by answer() or by its length.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "support/eventually.hpp"
#include "support/fuse_share.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;
using Failure = FuseShare::Failure;

// The errno of a status call into `p`, 0 when it answered.
int status_errno(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? 0 : errno;
}

std::set<std::string> listed(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class ShareFailures : public ::testing::Test {
 protected:
  TempDir dir_{"tm-share-failures"};
  FuseShare share_{dir_.path() / "backing", dir_.path() / "share"};

  void SetUp() override {
    if (!share_.available()) GTEST_SKIP() << share_.reason();
    write_file(share_.backing() / "Mug 1.isi", "first");
  }
};

// An error or a refused sign-in meets every call at once, with its own errno, and the share's
// files answer again as they were once it answers.
TEST_F(ShareFailures, ErrorsAndRefusalsMeetEveryCallUntilTheShareAnswers) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount over the share needs root";
  for (const auto& [how, expected] : {std::pair{Failure::error, ENOTCONN}, std::pair{Failure::refused, EACCES}}) {
    ASSERT_TRUE(share_.fail(how)) << FuseShare::name(how) << ": " << share_.reason();
    EXPECT_TRUE(share_.failing());
    EXPECT_EQ(status_errno(share_.mount()), expected) << FuseShare::name(how);
    EXPECT_EQ(status_errno(share_.mount() / "Mug 1.isi"), expected) << FuseShare::name(how);
    std::error_code ec;
    fs::directory_iterator(share_.mount(), ec);
    EXPECT_EQ(ec.value(), expected) << FuseShare::name(how) << ": a listing fails, never lists nothing";
    EXPECT_FALSE(share_.fail(Failure::empty)) << "one failure at a time";
    share_.answer();
    EXPECT_FALSE(share_.failing());
    EXPECT_EQ(read_text(share_.mount() / "Mug 1.isi"), "first") << FuseShare::name(how);
  }
}

TEST_F(ShareFailures, AFailureOfALengthEndsByItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount over the share needs root";
  ASSERT_TRUE(share_.fail(Failure::error, 0.3)) << share_.reason();
  EXPECT_EQ(status_errno(share_.mount()), ENOTCONN);
  EXPECT_TRUE(eventually([&] { return !share_.failing(); }, 10));
  EXPECT_EQ(read_text(share_.mount() / "Mug 1.isi"), "first");
}

// An empty share answers (a listing of nothing, a write taken); its own files come back beside
// what was written meanwhile, and a name written meanwhile keeps what was written.
TEST_F(ShareFailures, AnEmptyShareGetsItsFilesBackBesideWhatWasWrittenMeanwhile) {
  write_file(share_.backing() / "Mug 2.isi", "second");
  ASSERT_TRUE(share_.fail(Failure::empty));
  EXPECT_EQ(status_errno(share_.mount()), 0);
  EXPECT_TRUE(listed(share_.mount()).empty());
  write_file(share_.mount() / "Pen 1.isi", "written meanwhile");
  write_file(share_.mount() / "Mug 2.isi", "second, again");
  share_.answer();
  EXPECT_EQ(listed(share_.mount()), (std::set<std::string>{"Mug 1.isi", "Mug 2.isi", "Pen 1.isi"}));
  EXPECT_EQ(read_text(share_.mount() / "Mug 1.isi"), "first");
  EXPECT_EQ(read_text(share_.mount() / "Mug 2.isi"), "second, again");
  EXPECT_EQ(read_text(share_.mount() / "Pen 1.isi"), "written meanwhile");
}

// A different share shows another folder's files; taken back, that folder keeps what was written
// meanwhile and the share shows its own files again.
TEST_F(ShareFailures, ADifferentShareShowsAnotherFolderWhichKeepsWhatWasWrittenToIt) {
  ASSERT_TRUE(share_.fail(Failure::different));
  const std::set<std::string> others = listed(share_.mount());
  EXPECT_FALSE(others.empty());
  EXPECT_FALSE(others.count("Mug 1.isi"));
  write_file(share_.mount() / "Pen 2.isi", "written to the other folder");
  ASSERT_FALSE(others.empty());
  fs::remove(share_.mount() / *others.begin());
  share_.answer();
  EXPECT_EQ(listed(share_.mount()), (std::set<std::string>{"Mug 1.isi"}));
  EXPECT_EQ(share_.written_elsewhere(), (std::set<std::string>{"Pen 2.isi"}));
  EXPECT_EQ(share_.others_lost(), (std::set<std::string>{*others.begin()}));
  EXPECT_EQ(read_text(share_.other() / "Pen 2.isi"), "written to the other folder");
}

}  // namespace
}  // namespace tollmark::test
