/*
 * Answers with an empty value where this platform has no counterpart, and otherwise asks the
 * kernel, the environment or a started xdg-open process, keeping no state between calls.
 */
#include "platform/desktop.hpp"

#include <cstdlib>

#include <signal.h>

#include <cerrno>
#include <stdexcept>

#include "util/text.hpp"

namespace tollmark::platform {

std::optional<std::string> webview_runtime_version() { return std::nullopt; }

std::optional<ScreenWorkArea> screen_work_area() { return std::nullopt; }

bool browser_profile_in_use(const std::filesystem::path& profile) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(profile / "SingletonLock", ec);
  if (ec) return false;
  std::string text = target.string();
  // The last dash splits the text, since a host name may hold dashes itself: "my-host-4121" gives
  // 4121.
  auto dash = text.rfind('-');
  if (dash == std::string::npos) return false;
  auto pid = util::parse_int(std::string_view(text).substr(dash + 1));
  if (!pid || *pid <= 0 || *pid > 0x7fffffff) return false;
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists under another
  // user, so the profile counts as held.
  return ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
}

std::string display_missing_reason() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return {};
  }
  return "DISPLAY and WAYLAND_DISPLAY are not set";
}

std::shared_ptr<ChildProcess> open_in_default_browser(const std::string& url) {
  auto opener = find_tool("xdg-open");
  if (!opener) opener = find_on_path("xdg-open");
  if (!opener) throw std::runtime_error("no default browser opener (xdg-open) on this system");
  return start_child({opener->string(), url});
}

}  // namespace tollmark::platform
