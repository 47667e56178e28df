// The development modes and the consent to usage reports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app.hpp"
#include "core/http.hpp"
#include "settings/settings_defaults.hpp"
#include "support/temp_dir.hpp"
#include "web/modes.hpp"

namespace tollmark {
namespace {

// Both variables belong to the whole process, so they are cleared before and after each test: a
// value left by the shell or by another test would otherwise decide the modes here.
class Modes : public ::testing::Test {
 protected:
  Modes() : dir_("tollmark-modes"), app_(core::AppPaths{dir_.path(), dir_.path()}) {
    ::unsetenv("AUTOPREP_DEV");
    ::unsetenv("PREPRESS_STANDALONE");
  }
  ~Modes() override {
    ::unsetenv("AUTOPREP_DEV");
    ::unsetenv("PREPRESS_STANDALONE");
  }
  // Must stay declared before app_, whose paths are taken from it; the app is also destroyed
  // before its folder.
  test::TempDir dir_;
  core::App app_;
};

TEST_F(Modes, EnvironmentValues) {
  // Case and surrounding spaces do not matter, but only some words count: "on" leaves the mode
  // off, as the empty text does.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},  {"true", true}, {"TRUE", true}, {"Yes", true}, {" yes ", true},
               {"0", false}, {"false", false}, {"no", false}, {"", false},   {"on", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("AUTOPREP_DEV", c.value, 1);
    EXPECT_EQ(web::is_autoprep_dev_mode(app_), c.on);
  }
  ::unsetenv("AUTOPREP_DEV");
  EXPECT_FALSE(web::is_autoprep_dev_mode(app_));
}

TEST_F(Modes, FlagsAndVariables) {
  ::setenv("PREPRESS_STANDALONE", "1", 1);
  EXPECT_TRUE(web::is_prepress_standalone_mode(app_));
  EXPECT_FALSE(web::is_autoprep_dev_mode(app_));
  ::unsetenv("PREPRESS_STANDALONE");
  // With the variables unset, the app's own flags are enough to turn each mode on.
  app_.prepress_standalone_mode = true;
  app_.autoprep_dev_mode = true;
  EXPECT_TRUE(web::is_prepress_standalone_mode(app_));
  EXPECT_TRUE(web::is_autoprep_dev_mode(app_));
}

TEST_F(Modes, UsageConsent) {
  app_.settings.replace(settings::default_config());
  EXPECT_FALSE(web::usage_allowed(app_));  // on by default, but the wizard is not finished
  app_.settings.set("onboarding_completed", true);
  EXPECT_TRUE(web::usage_allowed(app_));
  // Consent alone is not enough: these settings lack onboarding_completed.
  EXPECT_FALSE(web::usage_allowed(Json{{"usage_analytics", true}}));

  Json cfg = settings::default_config();
  web::set_usage_analytics(app_, cfg, true);
  const std::string id = cfg["install_id"].get<std::string>();
  // Fatal on a mismatch, since id[14] is read next. 32 hex digits and 4 hyphens make 36; 8 + 1 + 4
  // + 1 puts the version digit at index 14.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  // Neither repeating the consent nor withdrawing it changes the id.
  web::set_usage_analytics(app_, cfg, true);
  EXPECT_EQ(cfg["install_id"], id);
  web::set_usage_analytics(app_, cfg, false);
  EXPECT_EQ(cfg["usage_analytics"], false);
  EXPECT_EQ(cfg["install_id"], id);
}

TEST_F(Modes, RequestBodiesMustCarryJsonBooleans) {
  EXPECT_EQ(web::body_bool(Json{{"usage_analytics", false}}, "usage_analytics"), false);
  EXPECT_EQ(web::body_bool(Json{{"usage_analytics", true}}, "usage_analytics"), true);
  EXPECT_FALSE(web::body_bool(Json::object(), "usage_analytics"));
  // Nothing is converted to a boolean, and a null value is refused although a missing key is not.
  for (const Json& bad : {Json("false"), Json(0), Json(1), Json(nullptr), Json::array()}) {
    SCOPED_TRACE(bad.dump());
    try {
      web::body_bool(Json{{"usage_analytics", bad}}, "usage_analytics");
      ADD_FAILURE() << "accepted";
    } catch (const core::HttpError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_EQ(e.key, "err_invalid_boolean");
    }
  }
}

}  // namespace
}  // namespace tollmark
