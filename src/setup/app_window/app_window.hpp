#pragma once
// The operator's app window: the native window host when it and its web-view runtime are there,
// else a Chromium-based browser in app mode on the program's own profile (the page installed there
// as a web app when that works), else a tab of the default browser. Every opening blocks its
// caller for the watch of what it started; started children are collected by reaper workers.
//
// The state that lives as long as the App (the count of page loads from this PC, the profile of the
// install just made, the test hook for a native host) is the AppWindow service:
// app.service<setup::AppWindow>(). Safe from any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct Request;
}

namespace tollmark::setup {

namespace fs = std::filesystem;

constexpr const char* APP_PROFILE_DIR_NAME = "_appwindow";
constexpr double HOST_WAIT_S = 10.0;       // a started host is watched this long for the page
constexpr double HOST_EXIT_WAIT_S = 3.0;   // and this long when nobody waits for the page
constexpr double APP_POLL_S = 0.1;         // pause between two looks at a child, a counter or a lock

class AppWindow {
 public:
  explicit AppWindow(core::App&) {}

  // Page loads of "/", "/jobs" or "/wizard" by GET from this PC; only ever grows.
  int64_t page_loads() const { return page_loads_.load(); }
  void note_page_load(const core::Request& req);

  // The profile an install was just attempted in; taken (read and cleared) by the next app-id launch.
  void set_just_installed(const std::string& profile);
  std::optional<std::string> take_just_installed();

  // Native window host to use on this platform (which has none): for tests of its launch and watch.
  void set_host_for_tests(std::optional<fs::path> host);
  std::optional<fs::path> host_for_tests() const;

 private:
  std::atomic<int64_t> page_loads_{0};
  mutable util::Mutex mu_;
  std::optional<std::string> just_installed_ TM_GUARDED_BY(mu_);
  std::optional<fs::path> host_for_tests_ TM_GUARDED_BY(mu_);
};

// Installs the page-load hook's body; called once when the routes are registered.
void register_app_window(core::App& app);

// Collects the end of `child` on a worker of its own and returns at once.
void reap(core::App& app, std::shared_ptr<platform::ChildProcess> child);

// The native window host: the program "QuarvelHost" in the program folder, used only where a
// web-view runtime is registered; none here unless a test named one.
std::optional<fs::path> host_exe(core::App& app);
// Its five arguments: the program, "--url", the URL, "--data", the data folder.
std::vector<std::string> host_args(core::App& app, const fs::path& host, const std::string& url);
// Starts the host (listed among the started hosts) and watches it: true when it shows the page,
// handed it to an open host or still runs when the watch ends; false when it ended with a
// non-zero code. Throws std::system_error when it cannot be started.
bool launch_host(core::App& app, const fs::path& host, const std::string& url, bool watch);
// The reason text of a host's exit code.
std::string host_exit_reason(int code);

// The browser profile folder of the app window (not created here).
fs::path app_profile(core::App& app);

// Opens the app window on `url`; true when a window or a tab was opened (or the URL handed to an
// open window), false only when even the default browser could not be asked. Never throws.
bool open_app_window(core::App& app, const std::string& url, bool watch);

// Uninstalls this PC's web apps from `profile` (default: the app window's profile) over the
// DevTools pipe, removes the record, and returns the origins uninstalled. Never throws.
std::vector<std::string> remove_app_window(core::App& app, const fs::path& profile);

}  // namespace tollmark::setup
