#pragma once
// What the operator's app window needs of the desktop: the web-view runtime, the screen's work
// area, a browser profile's lock and the default browser. Windows offers all of them; here only
// the profile lock and the default browser (the freedesktop "xdg-open") exist. Safe from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace tollmark::platform {

// True when the program runs on Windows (never here).
constexpr bool on_windows() { return false; }

// The installed web-view runtime's version; none here.
std::optional<std::string> webview_runtime_version();

// The primary screen's work area in screen pixels and the screen's dots per inch; none here.
struct ScreenWorkArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  int dpi = 0;  // 0 when unknown
};
std::optional<ScreenWorkArea> screen_work_area();

// True while a running browser holds the profile folder: the Chromium "SingletonLock" link in it
// names a process ("<host>-<pid>") that still runs. Anything unreadable counts as free.
bool browser_profile_in_use(const std::filesystem::path& profile);

// Why no window can be shown on this machine ("" when a display is there): here a desktop session
// names its display in DISPLAY (X11) or WAYLAND_DISPLAY; a machine reached over a plain terminal
// or a service has neither.
std::string display_missing_reason();

// Hands `url` to the desktop's default browser through "xdg-open" (QUARVEL_TOOL_DIR first, then
// PATH), as one argument, never through a shell. Returns the started opener (its end is the
// caller's to collect); throws std::runtime_error when there is no opener and std::system_error
// when it cannot be started.
std::shared_ptr<ChildProcess> open_in_default_browser(const std::string& url);

}  // namespace tollmark::platform
