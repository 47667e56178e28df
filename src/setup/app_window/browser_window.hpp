#pragma once
// The browser app-mode window: finding the browser, the window's size and place, the command line,
// and judging whether a launch showed a window (the child's end and the count of page loads). Runs
// on the thread that opens the window and blocks it for the waits named below.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

namespace fs = std::filesystem;

constexpr int APP_WINDOW_WIDTH = 1440;       // wished size, CSS pixels
constexpr int APP_WINDOW_HEIGHT = 900;
constexpr int APP_WINDOW_MIN_WIDTH = 1280;   // a smaller work area gets a maximized window
constexpr int APP_WINDOW_MIN_HEIGHT = 800;
constexpr int APP_WINDOW_MARGIN = 24;        // kept between a placed window and the work area's edges
constexpr double APP_EXIT_WAIT_S = 2.0;      // an unwatched launch waits this long for the browser to end
constexpr double APP_ATTACH_WAIT_S = 10.0;   // a watched launch waits this long for the page
constexpr double APP_ATTACH_WAIT_WIN_S = 25.0;
constexpr double APP_LOCK_WAIT_S = 5.0;      // a launch right after an install waits this long for the profile

// Chromium-based browsers: the known install paths, then "chromium" and "chromium-browser" on PATH
// (after the other browsers' names), the paths looked at through `files`. None when there is none.
std::optional<fs::path> find_app_browser(platform::FileSystem& files);

struct WorkArea {
  int left = 0, top = 0, width = 0, height = 0;  // CSS pixels
};
// A screen work area in CSS pixels (pixels / (dpi / 96), halves to even; a dpi of 0 counts as 96).
WorkArea work_area_css(const platform::ScreenWorkArea& screen);
// The window switches for a work area (none: the wished size alone).
std::vector<std::string> app_window_geometry(const std::optional<WorkArea>& area);
// The browser's command line: program, "--app-id=<id>" (or "--app=<url>" without an id),
// "--user-data-dir=<profile>", the window switches, "--no-first-run", "--no-default-browser-check".
std::vector<std::string> app_window_args(const fs::path& exe, const fs::path& profile, const std::string& url,
                                         const std::string& app_id = "");

enum class LaunchOutcome { shown, failed, none };
// Whether a started browser showed its window: unwatched, it still runs after 2 s (or handed
// over); watched, the page loaded before the wait ran out.
LaunchOutcome app_window_outcome(core::App& app, platform::ChildProcess& proc, int64_t loads_before, bool watch,
                                 bool handed_over);
// Returns when the profile is free or `seconds` have passed.
void wait_profile_free(const fs::path& profile, double seconds);
// Starts the window, by app id (two attempts at most) and else by URL; returns the app id when the
// app-id window was shown. Throws std::system_error when the browser cannot be started.
std::optional<std::string> launch_app_window(core::App& app, const fs::path& exe, const fs::path& profile,
                                             const std::string& url, const std::optional<std::string>& app_id,
                                             bool watch);

}  // namespace tollmark::setup
