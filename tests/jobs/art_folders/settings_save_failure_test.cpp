// Routes that change the settings, on a program disk that is full: the caller is told the change
// was not saved (507, the disk-full sentence), the settings in memory stay as they were, the file
// keeps what it held, and the same request succeeds once there is room again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jobs/art_folders/jobs_http.hpp"
#include "core/settings_save.hpp"
#include "support/small_disk.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

class SettingsSaveFailure : public test::JobsHttpTest {
 protected:
  test::SmallDisk disk{1048576};
  test::TempDir art_dir;

  void SetUp() override {
    JobsHttpTest::SetUp();
    if (!disk.available()) GTEST_SKIP() << disk.reason();
    app().settings.set_path(disk.path() / "tollmark_config.json");
    app().settings.update([](Json& doc) {
      doc["alert_volume"] = 80;
      doc["language"] = "en";
      doc["art_folders"] = Json::array();
    });
    ASSERT_FALSE(app().settings.save());
    start();
  }
};

TEST_F(SettingsSaveFailure, AFullDiskIsAnsweredAndTheChangeIsUndone) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    const char* key;   // the setting the request changes
    Json before;
    Json after;  // null: any value other than `before`
  };
  const std::string folder = art_dir.path().string();
  const Case cases[] = {
      {"settings", "PUT", "/api/settings", R"({"alert_volume": 30})", "alert_volume", 80, 30},
      {"art folder pin", "POST", "/api/art-folders", Json{{"path", folder}}.dump(), "art_folders", Json::array(), nullptr},
      // Last: the replies are in German after it.
      {"language", "PUT", "/api/language", R"({"language": "de"})", "language", "en", "de"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file_before = test::read_text(app().config_path());
    disk.fill();
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 507) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), "disk_full") << r.raw;
    EXPECT_EQ(r.body.value("error", ""), app().i18n.t(core::SETTINGS_DISK_FULL_KEY, "en")) << r.raw;
    EXPECT_EQ(app().settings.get(c.key), c.before);
    EXPECT_EQ(test::read_text(app().config_path()), file_before);
    disk.free_up();
    r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 200) << r.raw;
    const Json now = app().settings.get(c.key);
    if (c.after.is_null())
      EXPECT_NE(now, c.before);
    else
      EXPECT_EQ(now, c.after);
    EXPECT_EQ(saved_settings()[c.key], now);
  }
}

TEST_F(SettingsSaveFailure, AnotherWriteErrorIsA500NamingItWithoutAPath) {
  // A folder where the settings file should be: the save's rename cannot replace it.
  const fs::path blocked = disk.path() / "blocked" / "tollmark_config.json";
  fs::create_directories(blocked);
  app().settings.set_path(blocked);
  auto r = call("PUT", "/api/settings", std::string(R"({"alert_volume": 30})"));
  EXPECT_EQ(r.status, 500) << r.raw;
  EXPECT_EQ(r.body.value("code", ""), "settings_not_saved") << r.raw;
  EXPECT_EQ(r.raw.find(disk.path().string()), std::string::npos) << r.raw;
  EXPECT_EQ(app().settings.get("alert_volume"), 80);
}

}  // namespace
}  // namespace tollmark::jobs
