// The one reader of part files (.KSJ) and the choice of a folder's part file.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/folder_check.hpp"
#include "platform/file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::net {
namespace {

namespace fs = std::filesystem;

TEST(PartFileReader, FirstLineFieldsAndInvalidFiles) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    Json expected;  // null: invalid
  } cases[] = {
      {"plain", "KSJ,ABC-123,,100,50",
       Json{{"part_number", "ABC-123"},
            {"fixture_offset_mm", 0.0},
            {"length_mm", 100.0},
            {"max_diameter_mm", 50.0},
            {"angle_deg", 0.0}}},
      {"blanks and case", "ksj , P7 , 5 , 80 , 60 , 15\n",
       Json{{"part_number", "P7"},
            {"fixture_offset_mm", 5.0},
            {"length_mm", 80.0},
            {"max_diameter_mm", 60.0},
            {"angle_deg", 15.0}}},
      {"words in optional fields", "KSJ,P7,abc,80,60,xyz",
       Json{{"part_number", "P7"},
            {"fixture_offset_mm", 0.0},
            {"length_mm", 80.0},
            {"max_diameter_mm", 60.0},
            {"angle_deg", 0.0}}},
      {"exponent", "KSJ,P,0,1.2e2,-2.5\r\nignored",
       Json{{"part_number", "P"},
            {"fixture_offset_mm", 0.0},
            {"length_mm", 120.0},
            {"max_diameter_mm", -2.5},
            {"angle_deg", 0.0}}},
      {"lone CR ends the line", "KSJ,P,0,80,60\r,junk,after",
       Json{{"part_number", "P"},
            {"fixture_offset_mm", 0.0},
            {"length_mm", 80.0},
            {"max_diameter_mm", 60.0},
            {"angle_deg", 0.0}}},
      {"bad UTF-8 becomes U+FFFD", "KSJ,P\xff,0,80,60",
       Json{{"part_number", "P\xEF\xBF\xBD"},
            {"fixture_offset_mm", 0.0},
            {"length_mm", 80.0},
            {"max_diameter_mm", 60.0},
            {"angle_deg", 0.0}}},
      {"four fields", "KSJ,P7,0,80", nullptr},
      {"empty diameter", "KSJ,P7,0,80,", nullptr},
      {"word length", "KSJ,P7,0,eighty,60", nullptr},
      {"infinite length", "KSJ,P7,0,inf,60", nullptr},
      {"other magic", "XYZ,P7,0,80,60", nullptr},
      {"blank first line", "\nKSJ,P7,0,80,60", nullptr},
      {"byte-order mark", "\xEF\xBB\xBFKSJ,P7,0,80,60", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = test::write_file(dir / "part.KSJ", c.content);
    Json got = parse_ksj(*platform::local_file_system(), p.string());
    if (c.expected.is_null()) {
      EXPECT_TRUE(got.is_null()) << got.dump();
      continue;
    }
    ASSERT_TRUE(got.is_object());
    // Only the expected keys are compared, so derived values such as height_in need their own
    // checks.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) EXPECT_EQ(got[it.key()], it.value()) << it.key();
    // Inches are derived from the millimetre field: a length of 100 gives 100 / 25.4, about 3.937.
    EXPECT_DOUBLE_EQ(got["height_in"].get<double>(), c.expected["length_mm"].get<double>() / 25.4);
  }
  // The circumference comes from the diameter: 50 * pi / 25.4 is about 6.1842.
  EXPECT_NEAR(
      parse_ksj(*platform::local_file_system(), test::write_file(dir / "a.KSJ", "KSJ,ABC-123,,100,50").string())["circumference_in"].get<double>(),
      6.1842375070665225, 1e-12);
  // A file that is not there gives the same null as an invalid one, not an exception.
  EXPECT_TRUE(parse_ksj(*platform::local_file_system(), (dir / "missing.KSJ").string()).is_null());
}

// The folder gains files step by step, and b.ksj stays in it to the end, so each later result
// shows what is preferred over it.
TEST(PartFileReader, TheFileNamedAfterTheFolderWins) {
  test::TempDir dir;
  const fs::path cup = dir / "Cup12";
  test::write_file(cup / "b.ksj", "KSJ,B,0,50.8,60");
  EXPECT_EQ(find_ksj_in_folder(*platform::local_file_system(), cup.string())["file"], "b.ksj");
  test::write_file(cup / "Cup12.KSJ", "KSJ,C,0,76.2,60");
  const Json found = find_ksj_in_folder(*platform::local_file_system(), cup.string());
  EXPECT_EQ(found["file"], "Cup12.KSJ");
  // 76.2 mm / 25.4 is 3 inches, while b.ksj would give 2, so the values come from the chosen file
  // too.
  EXPECT_DOUBLE_EQ(found["height_in"].get<double>(), 3.0);
  // A broken namesake is still the choice: the result says unreadable and does not fall back to
  // the valid b.ksj.
  test::write_file(cup / "Cup12.KSJ", "not a part file");
  EXPECT_EQ(find_ksj_in_folder(*platform::local_file_system(), cup.string())["unreadable"], true);
  EXPECT_TRUE(find_ksj_in_folder(*platform::local_file_system(), (dir / "empty").string()).is_null());
}

}  // namespace
}  // namespace tollmark::net
