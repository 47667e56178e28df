#pragma once
// Installing the app window's page as a web app in the program's browser profile, so the window can
// open as a standalone app by its id. A headless run of the same browser does it over the DevTools
// pipe within a budget; the answer is an app id, or none when none can be had now. Runs on the
// thread that opens the window.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "setup/app_window/cdp_pipe.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

namespace fs = std::filesystem;

constexpr double APP_INSTALL_BUDGET_S = 15.0;  // one install (and one removal) over the pipe

// The headless browser's switches for `profile`.
std::vector<std::string> headless_args(const fs::path& profile);

// Setup is finished: the RIP folder setting holds more than blanks.
bool onboarding_done(core::App& app);
// True when the page under `origin` has loaded and its manifest is parsed; false while not yet.
// Throws AppWindowFailure "RuntimeError" when the page links no manifest.
bool manifest_parsed(CdpPipe& cdp, const std::string& session, const std::string& origin);
// Installs the page at `origin` (after uninstalling `remove_origins`) and returns its app id.
// Throws AppWindowFailure (or another failure) when that does not work within `budget_s`.
std::string pwa_install(platform::FileSystem& files, const fs::path& exe, const fs::path& profile,
                        const std::string& origin, double budget_s, const std::vector<std::string>& remove_origins);
// The app id to open `url` by: recorded, found in the browser's files, or installed now; none when
// setup is unfinished, the profile is in use or the install failed. Throws only when the record
// cannot be written or `url` has an invalid port.
std::optional<std::string> installed_app_for(core::App& app, const fs::path& exe, const fs::path& profile,
                                             const std::string& url);

}  // namespace tollmark::setup
