/*
 * Stores three presets in a test app's settings and checks which code a job's preset name and
 * resolution lead to, with an empty string when no name matches.
 */
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "net/preset_code.hpp"
#include "support/test_app.hpp"

namespace tollmark::net {
namespace {

TEST(PresetCode, FindsThePresetByNameAndResolution) {
  test::TestApp t;
  auto& app = t.app();
  // Order matters: both Glossy entries match by name, so an unknown or empty resolution takes the
  // first, G1. The third has no code_override, and its code is the first four characters of its
  // name.
  app.settings.set("presets", Json::array({Json{{"name", "Glossy"}, {"resolution", "720x1440"}, {"code_override", "G1"}},
                                           Json{{"name", "Glossy"}, {"resolution", "720x720"}, {"code_override", "G2"}},
                                           Json{{"name", "Matte finish"}, {"resolution", "720x720"}}}));
  struct Case {
    const char* name;
    std::string preset;
    std::string resolution;
    std::string code;
  };
  std::vector<Case> cases = {
      {"second by resolution", "Glossy", "720x720", "G2"},
      {"unknown resolution", "Glossy", "1440x1440", "G1"},
      {"no resolution", "Glossy", "", "G1"},
      {"blanks trimmed", "  Glossy ", "", "G1"},
      {"case matters", "glossy", "", ""},
      {"empty", "", "", ""},
      {"unknown", "Satin", "", ""},
      {"name code", "Matte finish", "", "Matt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preset_code_for_job(app, c.preset, c.resolution), c.code);
  }
}

}  // namespace
}  // namespace tollmark::net
