// Device resolutions: a preset's resolution text as a table, and the designer's choice of preset.
#include <gtest/gtest.h>

#include "../designer_fixture.hpp"
#include "designer/compiler/device_dpi.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/icc_profiles.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

using designer::DeviceDpi;

// The whole-number widths 624 and 1247 stand for finer values, 623.724 and its double 1247.448,
// while "624.0" is taken literally as 624.0. Both ends of the range are accepted, so 72 and 4800
// pass where 71.9 and 4800.5 give nullopt.
TEST(DeviceDpi, PresetResolutionTexts) {
  struct Case {
    Json preset;
    std::optional<DeviceDpi> want;
  };
  // Takes Json rather than a string so that the table can also hold a number and a null as the
  // resolution; both must give nullopt, as must a preset without the key.
  auto res = [](Json v) { return Json{{"id", "p"}, {"resolution", v}}; };
  const Case cases[] = {
      {res("624x600"), DeviceDpi{623.724, 600.0}},
      {res("1247x1200"), DeviceDpi{1247.448, 1200.0}},
      {res("720x720"), DeviceDpi{720.0, 720.0}},
      {res("624.0x600"), DeviceDpi{624.0, 600.0}},
      {res("72x72"), DeviceDpi{72.0, 72.0}},
      {res("4800x4800"), DeviceDpi{4800.0, 4800.0}},
      {res("360.5x720.25"), DeviceDpi{360.5, 720.25}},
      {res("71.9x600"), std::nullopt},
      {res("600x4800.5"), std::nullopt},
      {res("50x600"), std::nullopt},
      {res("600X600"), std::nullopt},
      {res("600 x 600"), std::nullopt},
      {res("600x600dpi"), std::nullopt},
      {res("x600"), std::nullopt},
      {res("-600x600"), std::nullopt},
      {res("600.x600"), std::nullopt},
      {res(""), std::nullopt},
      {res(600), std::nullopt},
      {res(nullptr), std::nullopt},
      {Json{{"id", "p"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(designer::designer_preset_dpi(&c.preset), c.want) << c.preset.dump();
  EXPECT_EQ(designer::designer_preset_dpi(nullptr), std::nullopt);
}

class DeviceDpiTest : public DesignerTest {};

TEST_F(DeviceDpiTest, TheDesignersPresetElseTheFirstElseTheDefault) {
  struct Case {
    const char* name;
    Json presets;
    // Not optional, unlike the result for a single preset: with no usable resolution the answer is
    // still 720 x 720.
    DeviceDpi want;
  };
  // The two presets of a case differ in resolution, so the result tells which one was chosen. With
  // "fine" first, 720 x 720 rather than 623.724 x 600 shows that the second was not consulted.
  const Case cases[] = {
      {"no presets", Json::array(), {720.0, 720.0}},
      {"first usable preset", Json::array({{{"id", "a"}, {"resolution", "1247x900"}}, {{"id", "b"}, {"resolution", "624x600"}}}),
       {1247.448, 900.0}},
      {"hidden presets are passed over",
       Json::array({{{"id", "a"}, {"hidden", true}, {"resolution", "1247x900"}}, {{"id", "b"}, {"resolution", "624x600"}}}),
       {623.724, 600.0}},
      {"the chosen preset's resolution is unusable: no other is tried",
       Json::array({{{"id", "a"}, {"resolution", "fine"}}, {{"id", "b"}, {"resolution", "624x600"}}}),
       {720.0, 720.0}},
  };
  for (const Case& c : cases) {
    // Replaces the list left by the previous case, since all cases share one app.
    app().settings.set("presets", c.presets);
    EXPECT_EQ(designer::designer_device_dpi(app()), c.want) << c.name;
  }
}

TEST_F(DeviceDpiTest, ThePresetWhoseProfileTheDesignerUses) {
  TempDir rip_dir;
  FakeRipTree rip(rip_dir.path());
  rip.add_preset("Plain");
  rip.add_preset_with_profile("Profiled", "Z", cmyk_icc("Zond"));
  // The preset with the profile stands second, so simply taking the first would give 623.724 x 600
  // and fail.
  app().settings.set("presets", Json::array({{{"id", "plain"}, {"folder", rip.folder_text("Plain")}, {"resolution", "624x600"}},
                                             {{"id", "profiled"}, {"folder", rip.folder_text("Profiled")}, {"resolution", "1247x1200"}}}));
  EXPECT_EQ(designer::designer_device_dpi(app()), (DeviceDpi{1247.448, 1200.0}));
}

}  // namespace
}  // namespace tollmark::test
