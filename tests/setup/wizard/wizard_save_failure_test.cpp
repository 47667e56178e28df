// The wizard's save of the RIP folder when its save fails while another change of the settings came
// in during its scan of the folder: only the wizard's own change is undone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/write_error.hpp"
#include "settings/settings_defaults.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

constexpr int PRESET_FOLDERS = 3000;  // enough that reading them takes far longer than one change

// Waits until the folder is opened (its listing begins); false after `timeout_ms`.
bool wait_opened(int inotify_fd, int timeout_ms) {
  pollfd p{inotify_fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  alignas(inotify_event) char buf[4096];
  return ::read(inotify_fd, buf, sizeof buf) > 0;
}

TEST(WizardSaveFailure, AFailedSaveUndoesItsOwnChangeAndNoOther) {
  SmallDisk disk{1048576};
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  TempDir rip("tollmark-rip");
  for (int i = 0; i < PRESET_FOLDERS; ++i) fs::create_directories(rip.path() / ("Custom press " + std::to_string(i)));

  TestApp t;
  core::App& app = t.app();
  Json doc = settings::default_config();
  doc["alert_volume"] = 80;
  app.settings.replace(doc);
  app.settings.set_path(disk.path() / "tollmark_config.json");
  ASSERT_FALSE(app.settings.save());
  web::load_translations(app);
  ASSERT_GT(t.start(), 0);

  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE(attempt);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, rip.path().c_str(), IN_OPEN), 0);
    std::atomic<bool> answered{false};
    int status = 0;
    std::thread wizard([&] {
      auto r = t.client()->Post("/api/wizard/save", Json{{"onyx_root", rip.path().string()}}.dump(), "application/json");
      status = r ? r->status : -1;
      answered = true;
    });
    const bool opened = wait_opened(watch, 20000);
    ::close(watch);
    bool met = false;
    platform::WriteError other_saved;
    {
      // Another change, made and saved while the wizard reads the folder; then the disk is full.
      std::unique_lock lock(app.settings.mutex());
      met = opened && !answered && app.settings.get("presets", Json::array()).empty();
      if (met) {
        app.settings.update([](Json& d) { d["alert_volume"] = 30; });
        other_saved = app.settings.save();
        disk.fill();
      }
    }
    wizard.join();
    disk.free_up();
    ASSERT_TRUE(opened) << "the wizard never read the RIP folder";
    if (!met) {
      // The wizard was through before the other change could come in: nothing to see, again.
      ASSERT_LT(attempt, 3) << "the wizard's save never overlapped another change";
      app.settings.replace(doc);
      ASSERT_FALSE(app.settings.save());
      continue;
    }
    ASSERT_FALSE(other_saved) << other_saved.describe();
    EXPECT_EQ(status, 507);
    EXPECT_EQ(app.settings.get("alert_volume"), 30) << "the other change was undone with the wizard's";
    EXPECT_EQ(app.settings.get("onyx_root"), "");
    EXPECT_EQ(app.settings.get("presets"), Json::array());
    const Json saved = Json::parse(read_text(disk.path() / "tollmark_config.json"));
    EXPECT_EQ(saved["alert_volume"], 30);
    EXPECT_EQ(saved["onyx_root"], "");
    break;
  }
}

}  // namespace
}  // namespace tollmark::test
