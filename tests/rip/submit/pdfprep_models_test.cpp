/*
 * Checks the printer tables and the arithmetic that fits a width to whole groups of 4 pixels.
 * Loosely spelled machine names are mapped to model and ink keys, and resolution keys to a true
 * horizontal resolution. From that resolution come the gutter, which is the number of surplus
 * pixels, and the safe width without them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "isi/printer_models.hpp"

namespace tollmark::rip {
namespace {

TEST(PdfprepModels, ModelKeysFromAnySpelling) {
  struct Case {
    const char* value;
    std::optional<std::string> model;
  };
  // Case, spaces and hyphens do not matter, and the 360 may be left out. Other additions are not
  // ignored: Tarnel 2 matches no model.
  const Case cases[] = {
      {"Osvik360", "Osvik"},         {"osvik 360", "Osvik"},          {"OSVIK", "Osvik"},
      {"Osvik", "Osvik"},            {"Brenmar", "Brenmar 360m"},     {"brenmar 360", "Brenmar 360m"},
      {"Brenmar 360m", "Brenmar 360m"}, {"Brenmar-360M", "Brenmar 360m"}, {"Tarnel", "Tarnel"},
      {"", std::nullopt},            {"Tarnel 2", std::nullopt},      {"zond", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isi::machine_model_key(c.value), c.model);
  }
  EXPECT_EQ(isi::machine_slug("Osvik 360"), "osvik360");
  EXPECT_EQ(isi::machine_slug("Brenmar-360M"), "brenmar360m");
}

TEST(PdfprepModels, InkKeys) {
  struct Case {
    const char* value;
    const char* ink;
  };
  // Unlike the model lookup, this one has no empty answer: unknown and empty names fall back to
  // zond.
  const Case cases[] = {{"ZOND", "zond"},  {"Brenmar", "brenmar"}, {"Brenmar 360m", "brenmar"},
                        {"Osvik", "zond"}, {"", "zond"},           {"something else", "zond"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isi::machine_ink_key(c.value), c.ink);
  }
}

TEST(PdfprepModels, TablesAsOffered) {
  EXPECT_STREQ(isi::RESOLUTIONS[0].label, "624 \u00d7 600");
  EXPECT_STREQ(isi::RESOLUTIONS[7].key, "1247x1200");
  EXPECT_DOUBLE_EQ(isi::actual_hdpi("1247x900"), 1247.448);
  // A null subfolder is a valid table entry, so users of this field must test for it.
  EXPECT_EQ(isi::MACHINE_MODELS[2].korva_subfolder, nullptr);
  EXPECT_THROW(isi::actual_hdpi("600x600"), std::out_of_range);
  EXPECT_THROW(isi::compute_gutter(1.0, "600x600"), std::out_of_range);
  EXPECT_THROW(isi::safe_width_inches(1.0, "600x600"), std::out_of_range);
}

TEST(PdfprepModels, SafeWidthWorkedValues) {
  struct Case {
    double width;
    const char* key;
    int gutter;
    double safe;
  };
  // First row: 10 x 1247.448 = 12474.48, so 12474 pixels, 2 more than a multiple of 4. 12472 /
  // 1247.448 = 9.998012, and the tolerance of 0.00001 gives 9.998022.
  const Case cases[] = {
      {10.0, "1247x1200", 2, 9.99802194117911},
      {4.0, "998x900", 3, 3.9961685573106056},
      {12.5, "780x750", 1, 12.49784558112242},
      {0.0, "624x600", 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.key);
    EXPECT_EQ(isi::compute_gutter(c.width, c.key), c.gutter);
    EXPECT_NEAR(isi::safe_width_inches(c.width, c.key), c.safe, 1e-12);
  }
  // A width already a whole number of 4-pixel groups comes back unchanged, without the tolerance.
  const double exact = 12472 / 1247.448;
  // The added 1e-9 keeps the product from falling just below 12472, where it would floor to 12471
  // and give a gutter of 3.
  EXPECT_EQ(isi::compute_gutter(exact + 1e-9, "1247x1200"), 0);
  EXPECT_EQ(isi::safe_width_inches(exact + 1e-9, "1247x1200"), exact + 1e-9);
}

TEST(PdfprepModels, SafeWidthIsAlwaysWholeGroups) {
  for (const auto& r : isi::RESOLUTIONS) {
    for (double w = 0.013; w < 64.0; w += 0.3771) {
      const double safe = isi::safe_width_inches(w, r.key);
      // Goes back to pixels the same way as the code under test; too small a tolerance would show
      // up here as 3 left over.
      const double px = std::floor(safe * r.actual_hdpi);
      ASSERT_EQ(std::fmod(px, 4.0), 0.0) << r.key << " " << w;
      ASSERT_LE(px, std::floor(w * r.actual_hdpi)) << r.key << " " << w;
    }
  }
}

TEST(PdfprepModels, NegativeWidthUsesFloorModulo) {
  // A width that comes out negative (a box stored the wrong way round) still gives 0 to 3.
  const int g = isi::compute_gutter(-1.0, "624x600");
  // The % of C++ keeps the sign, so -623 % 4 is -3, while floor modulo gives 1.
  EXPECT_GE(g, 0);
  EXPECT_LE(g, 3);
}

TEST(PdfprepModels, RoundHalfEven) {
  // 0.125 and 0.375 are exact in binary and therefore real ties; each goes to the even last digit,
  // 0.12 and 0.38.
  EXPECT_DOUBLE_EQ(isi::round_half_even(0.125, 2), 0.12);
  EXPECT_DOUBLE_EQ(isi::round_half_even(0.375, 2), 0.38);
  EXPECT_DOUBLE_EQ(isi::round_half_even(8.497358, 4), 8.4974);
  EXPECT_DOUBLE_EQ(isi::round_half_even(2.5, 0), 2.0);
}

}  // namespace
}  // namespace tollmark::rip
