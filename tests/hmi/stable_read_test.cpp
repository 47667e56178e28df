// Stable reads of the HMI's files: a file read while it changes (or that the disk refuses) is read
// again after a wait, up to four times; a missing file is answered at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "hmi/hmi_files.hpp"
#include "hmi/recipe_reader.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::hmi {
namespace {

TEST(StableRead, RetriesAChangingFileAndGivesUpAfterFourReads) {
  test::TempDir dir;
  const auto real = test::write_file(dir / "real.xml", "<h/>");
  // A file whose reported size never matches its bytes stands for one the HMI is rewriting.
  const auto link = dir / "heads.xml";
  std::filesystem::create_symlink("/proc/self/status", link);

  std::vector<double> waits;
  EXPECT_FALSE(read_stable(*platform::local_file_system(), link.string(), [&](double s) { waits.push_back(s); }));
  EXPECT_EQ(waits, (std::vector<double>{0.1, 0.2, 0.3}));

  // Steady again after the second wait: the third read is taken.
  waits.clear();
  const auto got = read_stable(*platform::local_file_system(), link.string(), [&](double s) {
    waits.push_back(s);
    if (waits.size() == 2) {
      std::filesystem::remove(link);
      std::filesystem::create_symlink(real, link);
    }
  });
  EXPECT_EQ(got, "<h/>");
  EXPECT_EQ(waits, (std::vector<double>{0.1, 0.2}));

  // Missing: no wait at all; a steady file: read once.
  waits.clear();
  EXPECT_FALSE(read_stable(*platform::local_file_system(), (dir / "none.xml").string(), [&](double s) { waits.push_back(s); }));
  EXPECT_EQ(read_stable(*platform::local_file_system(), real.string(), [&](double s) { waits.push_back(s); }), "<h/>");
  EXPECT_TRUE(waits.empty());
}

// A file the disk refuses to read is tried again as a changing one, and never answered as read; a
// recipe there is not readable (and says why in the log).
TEST(StableRead, AFileTheDiskRefusesIsNeverTakenAsRead) {
  test::TempDir dir;
  const auto real = test::write_file(dir / "real.xml", "<h/>");
  test::FaultyFileSystem faults;
  faults.fail_reads_under(real, EIO);
  std::vector<double> waits;
  EXPECT_FALSE(read_stable(faults, real.string(), [&](double s) { waits.push_back(s); }));
  EXPECT_EQ(waits, (std::vector<double>{0.1, 0.2, 0.3}));
  test::LogCapture log;
  waits.clear();
  EXPECT_FALSE(read_hmi_recipe(faults, real.string(), [&](double s) { waits.push_back(s); }));
  EXPECT_FALSE(waits.empty());
  EXPECT_TRUE(log.contains("not readable (OSError: Input/output error)")) << log.text();
  faults.stop_failing();
  EXPECT_EQ(read_stable(faults, real.string()), "<h/>");
}

}  // namespace
}  // namespace tollmark::hmi
