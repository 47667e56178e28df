/*
 * Finds a Chromium-based browser, builds its app-mode command line and decides whether a launch
 * really showed a window. launch_app_window drives the rest: it waits for a profile that an
 * install has just used, tries the installed app by id, and falls back to a plain window on the
 * URL. app_window_outcome judges each app-id attempt from the child's exit and the AppWindow
 * service's page-load count, which must be read before the child starts. The plain fallback is
 * started without being judged.
 */
#include "setup/app_window/browser_window.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "setup/app_window/app_record.hpp"
#include "setup/app_window/app_window.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::setup {
namespace {

// The order is the preference: the first path that exists wins, so an Edge found here is taken
// before Chrome, and PATH is searched only when none of these exists.
const char* const APP_BROWSER_PATHS[] = {
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
};
const char* const APP_BROWSER_NAMES[] = {"msedge", "chrome", "google-chrome", "chromium", "chromium-browser",
                                         "Google Chrome", "Microsoft Edge"};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void pause_poll() { std::this_thread::sleep_for(std::chrono::duration<double>(APP_POLL_S)); }

int css(double px, double scale) { return static_cast<int>(std::nearbyint(px / scale)); }

}  // namespace

std::optional<fs::path> find_app_browser(platform::FileSystem& files) {
  for (const char* p : APP_BROWSER_PATHS)
    if (platform::exists(files, p)) return fs::path(p);
  for (const char* name : APP_BROWSER_NAMES)
    if (auto found = platform::find_on_path(name)) return found;
  return std::nullopt;
}

WorkArea work_area_css(const platform::ScreenWorkArea& s) {
  // Scale 1 means 96 dpi. At 144 dpi the scale is 1.5, so a work area 2880 by 1704 pixels becomes
  // 1920 by 1136.
  double scale = (s.dpi == 0 ? 96 : s.dpi) / 96.0;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  return {css(s.left, scale), css(s.top, scale), css(s.right - s.left, scale), css(s.bottom - s.top, scale)};
}

std::vector<std::string> app_window_geometry(const std::optional<WorkArea>& area) {
  const int w = APP_WINDOW_WIDTH, h = APP_WINDOW_HEIGHT, m = APP_WINDOW_MARGIN;
  auto size = [](int a, int b) { return "--window-size=" + std::to_string(a) + "," + std::to_string(b); };
  // The wished size is used alone when it fits with a margin on both sides, that is from 1488 by
  // 948 upward, or when the area is unknown. The position is then left to the browser.
  if (!area || (area->width >= w + 2 * m && area->height >= h + 2 * m)) return {size(w, h)};
  // One short side is enough: an area of 1366 by 768 is wide enough but lower than 800, so the
  // window is maximized.
  if (area->width < APP_WINDOW_MIN_WIDTH || area->height < APP_WINDOW_MIN_HEIGHT) return {"--start-maximized"};
  // Each side shrinks on its own. An area of 1920 by 900 gives 1440 by 852, placed 24 in from the
  // area's left and top edges.
  return {size(std::min(w, area->width - 2 * m), std::min(h, area->height - 2 * m)),
          "--window-position=" + std::to_string(area->left + m) + "," + std::to_string(area->top + m)};
}

std::vector<std::string> app_window_args(const fs::path& exe, const fs::path& profile, const std::string& url,
                                         const std::string& app_id) {
  std::vector<std::string> args{exe.string()};
  args.push_back(app_id.empty() ? "--app=" + url : "--app-id=" + app_id);
  args.push_back("--user-data-dir=" + profile.string());
  std::optional<WorkArea> area;
  if (auto screen = platform::screen_work_area()) area = work_area_css(*screen);
  for (auto& s : app_window_geometry(area)) args.push_back(s);
  args.push_back("--no-first-run");
  args.push_back("--no-default-browser-check");
  return args;
}

LaunchOutcome app_window_outcome(core::App& app, platform::ChildProcess& proc, int64_t loads_before, bool watch,
                                 bool handed_over) {
  const bool windows = platform::on_windows();
  if (!watch) {
    // With the profile already held, the new process is expected to pass the URL on and end, so
    // its exit would say nothing about the window.
    if (handed_over) return LaunchOutcome::shown;
    if (!proc.wait_for(APP_EXIT_WAIT_S)) return LaunchOutcome::shown;
    // The process ended within the wait. Only on Windows does exit code 0 count as a handover to
    // another process; elsewhere any early end is a failure.
    return windows && proc.exit_code() == 0 ? LaunchOutcome::shown : LaunchOutcome::failed;
  }
  auto state = app.service<AppWindow>();
  auto deadline = Clock::now() + std::chrono::duration<double>(windows ? APP_ATTACH_WAIT_WIN_S : APP_ATTACH_WAIT_S);
  while (Clock::now() < deadline) {
    // Checked before the exit code, so a page that loaded just before the process ended still
    // counts as shown.
    if (state->page_loads() > loads_before) return LaunchOutcome::shown;
    if (auto code = proc.exit_code(); code && !handed_over) {
      // From here on the exit is expected, and the loop keeps waiting for the page alone until the
      // deadline.
      if (windows && *code == 0) handed_over = true;
      else return LaunchOutcome::failed;
    }
    pause_poll();
  }
  // Only a watched launch gets here: the time ran out with no page and no failed exit. The caller
  // treats this differently from `failed`.
  return LaunchOutcome::none;
}

void wait_profile_free(const fs::path& profile, double seconds) {
  // Running out of time is not reported, so a caller that needs to know must ask profile_in_use
  // again, as launch_app_window does. A free profile returns without any pause.
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (profile_in_use(profile) && Clock::now() < deadline) pause_poll();
}

std::optional<std::string> launch_app_window(core::App& app, const fs::path& exe, const fs::path& profile,
                                             const std::string& url, const std::optional<std::string>& app_id,
                                             bool watch) {
  auto state = app.service<AppWindow>();
  if (app_id && !app_id->empty()) {
    // Taking the mark clears it even when it names another profile, so the wait happens at most
    // once per install. No mark compares unequal and skips the wait.
    if (state->take_just_installed() == profile.string()) wait_profile_free(profile, APP_LOCK_WAIT_S);
    const bool handed_over = profile_in_use(profile);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      // Read anew for each attempt, so a load that arrived between the attempts is not credited to
      // the second one.
      int64_t loads = state->page_loads();
      auto t0 = Clock::now();
      auto proc = platform::start_child(app_window_args(exe, profile, url, *app_id));
      LaunchOutcome outcome = app_window_outcome(app, *proc, loads, watch, handed_over);
      reap(app, proc);
      if (outcome == LaunchOutcome::shown) {
        if (watch) log::info("App frame: the app window loaded the page in " + util::format_fixed(since(t0), 1) + "s");
        return app_id;
      }
      auto code = proc->exit_code();
      log::info("App frame: --app-id launch " + std::to_string(attempt) + " showed no window after " +
                util::format_fixed(since(t0), 1) + "s (process " +
                (code ? "exited, code " + std::to_string(*code) : std::string("still running")) + ")");
      // Only a process that ended is worth a second start. After `none` a browser may still be
      // running with the app, so the loop goes straight to the plain window.
      if (outcome != LaunchOutcome::failed) break;
    }
    log::info("App frame: opening the plain app window instead");
  }
  // Started without a watch. The empty result tells the caller that no app-id window was shown,
  // not that the launch failed; a failed start throws.
  reap(app, platform::start_child(app_window_args(exe, profile, url)));
  return std::nullopt;
}

}  // namespace tollmark::setup
