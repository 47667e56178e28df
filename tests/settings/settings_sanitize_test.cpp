// Repairs of settings values of the wrong shape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/settings_defaults.hpp"
#include "settings/settings_sanitize.hpp"
#include "support/log_capture.hpp"

namespace tollmark {
namespace {

using Fixed = std::vector<std::string>;

// Each row lays its stored values over the defaults, runs the sanitizer and compares the list of
// repaired keys, the repaired document and the log line that names them. Order counts in that
// list: the last row stores tab_order, presets, art_folders and zz, yet expects art_folders,
// presets, tab_order and then the non-finite numbers.
TEST(SettingsSanitize, TableOfRepairs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json stored;   // laid over the defaults
    Fixed fixed;
    // Null where the list of repaired keys says enough. The loop tests it before the call, since
    // calling an empty std::function throws.
    std::function<void(const Json&)> check;
  };
  std::vector<Case> cases = {
      {"clean document", Json::object(), {}, [](const Json& c) { EXPECT_EQ(c, settings::default_config()); }},
      {"presets as an object", Json{{"presets", Json{{"a", 1}}}}, {"presets"},
       [](const Json& c) { EXPECT_EQ(c["presets"], Json::array()); }},
      {"presets with a text among records", Json{{"presets", Json::array({Json{{"id", "1"}}, "x", Json{{"id", "2"}}})}},
       {"presets"},
       [](const Json& c) { EXPECT_EQ(c["presets"], Json::parse(R"([{"id":"1"},{"id":"2"}])")); }},
      {"ink prices as a list", Json{{"ink_prices", Json::array({1})}}, {"ink_prices"},
       [](const Json& c) { EXPECT_EQ(c["ink_prices"], settings::default_config()["ink_prices"]); }},
      {"data notices as null", Json{{"data_notices", nullptr}}, {"data_notices"},
       [](const Json& c) { EXPECT_EQ(c["data_notices"], Json::array()); }},
      {"texts, yes/no and numbers of another type", Json{{"alert_volume", "80"}, {"usage_analytics", 1}, {"onyx_root", 12}},
       {"onyx_root", "usage_analytics", "alert_volume"},
       [](const Json& c) {
         // A text that reads as a number is converted and not reset: "80" becomes 80. The key is
         // reported as repaired all the same.
         EXPECT_EQ(c["alert_volume"], 80);
         EXPECT_EQ(c["usage_analytics"], true);
         EXPECT_EQ(c["onyx_root"], "");
       }},
      {"a kept map without a default", Json{{"media_rotations", "x"}}, {"media_rotations"},
       [](const Json& c) { EXPECT_EQ(c["media_rotations"], Json::object()); }},
      {"a float where a whole number was", Json{{"alert_volume", 40.5}}, {}, nullptr},
      {"tab order as text", Json{{"tab_order", "Cups"}}, {"tab_order"},
       [](const Json& c) { EXPECT_EQ(c["tab_order"], Json::array()); }},
      {"tab order with a number", Json{{"tab_order", Json::array({"Cups", 3, "Pens"})}}, {"tab_order"},
       [](const Json& c) { EXPECT_EQ(c["tab_order"], Json::array({"Cups", "Pens"})); }},
      {"tab order of texts stays", Json{{"tab_order", Json::array({"Cups"})}}, {}, nullptr},
      {"empty tab order stays", Json{{"tab_order", Json::array()}}, {}, nullptr},
      {"NaN prices", Json{{"ink_prices", Json{{"usd", Json{{"black", nan}, {"cyan", nan}, {"white", 2}}}}}},
       {"non-finite numbers"},
       [](const Json& c) { EXPECT_EQ(c["ink_prices"], Json::parse(R"({"usd": {"white": 2}})")); }},
      {"infinity in a nested list", Json{{"zz", Json::array({Json::array({1, inf}), -inf})}}, {"non-finite numbers"},
       [](const Json& c) { EXPECT_EQ(c["zz"], Json::parse("[[1]]")); }},
      {"three repairs in order",
       Json{{"tab_order", 5}, {"presets", Json::array({1})}, {"art_folders", "x"}, {"zz", nan}},
       {"art_folders", "presets", "tab_order", "non-finite numbers"}, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Json cfg = settings::default_config();
    // Top-level values are replaced whole, not merged. That is why the NaN row can expect exactly
    // {"usd": {"white": 2}} once black and cyan are dropped.
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) cfg[it.key()] = it.value();
    Fixed fixed = settings::sanitize_config_values(cfg);
    EXPECT_EQ(fixed, c.fixed);
    if (c.check) c.check(cfg);
    // No repair means no log line. The row with 40.5 belongs here too: a fraction is still a
    // number, so it is not a wrong shape.
    if (c.fixed.empty()) {
      EXPECT_FALSE(log.contains("Config values of the wrong shape"));
    } else {
      std::string joined;
      // Builds the names as the log line shows them, with no separator before the first:
      // "art_folders, presets".
      for (auto& f : c.fixed) joined += (joined.empty() ? "" : ", ") + f;
      EXPECT_EQ(log.count("Config values of the wrong shape were reset: " + joined), 1);
    }
  }
}

TEST(SettingsSanitize, MissingKeysAreNotAddedAndResetsShareNothing) {
  Json cfg = Json{{"ink_prices", "bad"}};
  settings::sanitize_config_values(cfg);
  EXPECT_EQ(cfg.size(), 1u);
  // Writing into the value that was just reset must not reach the defaults. If the reset handed
  // out shared data, the next line would read 99 instead of 0.
  cfg["ink_prices"]["usd"]["black"] = 99;
  EXPECT_EQ(settings::default_config()["ink_prices"]["usd"]["black"], 0);
}

TEST(SettingsSanitize, DropNonFiniteReportsAndAcceptsAnyValue) {
  Json scalar = 3;
  EXPECT_FALSE(settings::drop_non_finite(scalar));
  // A NaN in a list goes with its place, a NaN in a map goes with its key, and the map itself
  // stays even when nothing is left in it. Hence [1, {}].
  Json list = Json::array({std::nan(""), 1, Json{{"a", std::nan("")}}});
  EXPECT_TRUE(settings::drop_non_finite(list));
  EXPECT_EQ(list, Json::parse(R"([1, {}])"));
}

}  // namespace
}  // namespace tollmark
