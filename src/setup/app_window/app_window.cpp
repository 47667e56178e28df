/*
 * Opens the operator's page in the best window it can get, stepping down from the native host to a
 * browser in app mode and then to a default-browser tab when a step fails. Whether a window
 * appeared is judged indirectly: the page-load hook raises a counter, and a watched launch notes
 * the counter before starting its child, then polls for a rise or for the child's end.
 * register_app_window must therefore have run before a watched launch can notice its page. A host
 * still running when its watch ends goes to a reaper worker, so the caller does not wait for its
 * exit.
 */
#include "setup/app_window/app_window.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>

#include "core/app.hpp"
#include "core/exit_path.hpp"
#include "core/http.hpp"
#include "core/page_load_hook.hpp"
#include "core/services.hpp"
#include "platform/desktop.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "setup/app_window/app_origin.hpp"
#include "setup/app_window/app_record.hpp"
#include "setup/app_window/browser_window.hpp"
#include "setup/app_window/pwa_install.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::setup {
namespace {

using Clock = std::chrono::steady_clock;

// Nobody waits for a reaper's result, so it looks five times less often than a launch watch does
// (0.5 s against APP_POLL_S, 0.1 s).
constexpr double REAPER_POLL_S = 0.5;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Hands `url` to the default browser; false (with the error line) when that cannot be asked.
bool open_in_tab(core::App& app, const std::string& url) {
  try {
    // Success means only that the request could be made; nothing here checks that a tab appeared.
    reap(app, platform::open_in_default_browser(url));
    return true;
  } catch (const std::exception& e) {
    log::error("Could not open a window: " + failure_text(e));
    return false;
  }
}

}  // namespace

void AppWindow::note_page_load(const core::Request& req) {
  // A load counted here makes a running launch watch report its window as shown, so requests that
  // such a window would not cause must be left out. The address is compared as exact text: other
  // spellings of a loopback address do not count.
  if (req.method != "GET") return;
  if (req.path != "/" && req.path != "/jobs" && req.path != "/wizard") return;
  if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") return;
  page_loads_.fetch_add(1);
}

void AppWindow::set_just_installed(const std::string& profile) {
  util::MutexLock lk(mu_);
  just_installed_ = profile;
}

std::optional<std::string> AppWindow::take_just_installed() {
  util::MutexLock lk(mu_);
  // Moving from an optional leaves it engaged with a moved-from string, so the reset below is what
  // makes a second call return none. Both happen under one lock, so two launches cannot take the
  // same mark.
  auto v = std::move(just_installed_);
  just_installed_.reset();
  return v;
}

void AppWindow::set_host_for_tests(std::optional<fs::path> host) {
  util::MutexLock lk(mu_);
  host_for_tests_ = std::move(host);
}

std::optional<fs::path> AppWindow::host_for_tests() const {
  util::MutexLock lk(mu_);
  return host_for_tests_;
}

void register_app_window(core::App& app) {
  auto state = app.service<AppWindow>();
  app.service<core::PageLoadHook>()->set([state](const core::Request& req) { state->note_page_load(req); });
}

void reap(core::App& app, std::shared_ptr<platform::ChildProcess> child) {
  // The captured shared pointer keeps the child object alive after the launch has returned. The
  // loop ends once there is an exit code, or early when the wait returns false.
  app.workers.spawn("app-window-reaper", [child](core::Worker& w) {
    while (!child->exit_code())
      if (!w.wait_for(REAPER_POLL_S)) return;
  });
}

std::optional<fs::path> host_exe(core::App& app) {
  // A host named by a test wins on every platform and is not checked on disk. Otherwise none is
  // the normal answer off Windows or without the program file, and open_app_window goes on to the
  // browser.
  if (auto test_host = app.service<AppWindow>()->host_for_tests()) return test_host;
  if (!platform::on_windows()) return std::nullopt;
  auto host = app.paths.base_dir / core::HOST_PROGRAM_NAME;
  if (!platform::is_file(app.files(), host)) return std::nullopt;
  return host;
}

std::vector<std::string> host_args(core::App& app, const fs::path& host, const std::string& url) {
  return {host.string(), "--url", url, "--data", (app.paths.base_dir / core::HOST_DATA_DIR_NAME).string()};
}

std::string host_exit_reason(int code) {
  // launch_host handles code 0 as a success before it asks for a reason, so 0 has no case here and
  // would read "unexpected".
  switch (code) {
    case 2: return "bad arguments";
    case 3: return "no WebView2 runtime";
    case 4: return "WebView2 failed to start";
    case 5: return "another Quarvel window did not answer";
    default: return "unexpected";
  }
}

bool launch_host(core::App& app, const fs::path& host, const std::string& url, bool watch) {
  auto state = app.service<AppWindow>();
  // Read before the host starts: a page that loads at once would otherwise already be in the count
  // and never show as a rise.
  const int64_t loads = state->page_loads();
  const auto t0 = Clock::now();
  auto proc = platform::start_child(host_args(app, host, url));
  app.service<core::StartedHosts>()->add(proc);
  // Counted from t0, so the start itself uses up part of the wait: a watched start that takes 2 s
  // leaves 8 s of the 10.
  const auto deadline = t0 + std::chrono::duration<double>(watch ? HOST_WAIT_S : HOST_EXIT_WAIT_S);
  while (Clock::now() < deadline) {
    // Looked at before the exit code, so a host that loaded the page and ended between two polls
    // still counts as shown.
    if (watch && state->page_loads() > loads) {
      reap(app, proc);
      log::info("Native window: the page loaded in " + util::format_fixed(since(t0), 1) + "s");
      return true;
    }
    if (auto code = proc->exit_code()) {
      // Code 0 ends the watch at once, even when the caller wanted to see the page load. No reaper
      // is needed on this path or the next, because the child's end has just been seen.
      if (*code == 0) {
        log::info("Native window: handed to the Quarvel window already open");
        return true;
      }
      log::info("Native window: QuarvelHost exited with code " + std::to_string(*code) + " (" + host_exit_reason(*code) +
                ") after " + util::format_fixed(since(t0), 1) + "s");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(APP_POLL_S));
  }
  // A host still running at the deadline counts as success even if a watched page never loaded;
  // returning false would make open_app_window put a browser window beside it.
  reap(app, proc);
  log::info("Native window: QuarvelHost is running (" + util::format_fixed(since(t0), 1) + "s)" +
            (watch ? "; the page has not loaded yet" : ""));
  return true;
}

fs::path app_profile(core::App& app) { return app.paths.base_dir / APP_PROFILE_DIR_NAME; }

bool open_app_window(core::App& app, const std::string& url, bool watch) {
  // Without a display no window can show: say what would have been tried and leave the address to
  // the operator, rather than report a window that never opened.
  if (const std::string missing = platform::display_missing_reason(); !missing.empty()) {
    // The browser is looked up for the message text alone; nothing is started on this path.
    const auto exe = find_app_browser(app.files());
    const std::string tried = exe ? "the app window (" + exe->filename().string() + ") and a browser tab"
                                  : "a browser tab (no app-window browser found)";
    const std::string text = "No window opened: this machine has no display (" + missing + "), so " + tried +
                             " cannot show. Open " + url + " in a browser by hand.";
    log::warning(text);
    std::cerr << text << "\n";
    return false;
  }
  if (auto host = host_exe(app)) {
    bool has_runtime = app.service<AppWindow>()->host_for_tests() || platform::webview_runtime_version();
    if (!has_runtime) {
      log::info("Native window: no WebView2 runtime; opening the Edge app window");
    } else {
      // A host that ends with a non-zero code returns false and one that cannot start throws; both
      // reach the log line below and go on to the browser.
      try {
        if (launch_host(app, *host, url, watch)) return true;
      } catch (const std::exception& e) {
        log::warning("Native window failed (" + failure_kind(e) + ": " + failure_text(e) + ")");
      }
      log::info("Native window: opening the Edge app window instead");
    }
  }
  if (auto exe = find_app_browser(app.files())) {
    try {
      auto profile = app_profile(app);
      // A profile folder that cannot be made throws into the catch below, so the operator still
      // gets a browser tab.
      platform::throw_if_failed(platform::make_folders(app.files(), profile));
      auto app_id = installed_app_for(app, *exe, profile, url);
      // The id passed in is only a wish. It is overwritten with the id whose window was really
      // shown, or none after the plain window, so the log line names the app only when it opened.
      app_id = launch_app_window(app, *exe, profile, url, app_id, watch);
      log::info("Opened app window via " + exe->filename().string() + (app_id && !app_id->empty() ? " as app " + *app_id : ""));
      return true;
    } catch (const std::exception& e) {
      log::warning("App window failed (" + failure_text(e) + "); falling back to a browser tab");
    }
  }
  return open_in_tab(app, url);
}

std::vector<std::string> remove_app_window(core::App& app, const fs::path& profile_arg) {
  // An empty path stands for the app window's own profile; the one-argument overload relies on
  // this.
  const fs::path profile = profile_arg.empty() ? app_profile(app) : profile_arg;
  std::vector<std::string> removed;
  try {
    std::set<std::string> origins = loopback_app_origins(app.files(), profile);
    auto exe = find_app_browser(app.files());
    // A running browser that holds the profile would take over a second start, leaving no browser
    // on this pipe to answer, so the uninstall is skipped then.
    if (!origins.empty() && exe && !profile_in_use(profile)) {
      try {
        // One browser and one time budget serve all the origins. The destructor closes the browser
        // at the end of this block, before the record is removed below.
        CdpPipe cdp(exe->string(), headless_args(profile), APP_INSTALL_BUDGET_S);
        for (const auto& origin : origins) {
          try {
            cdp.call("PWA.uninstall", Json{{"manifestId", origin + "/"}});
            removed.push_back(origin);
          } catch (const AppWindowFailure& f) {
            // An error reply concerns one app, and the next may still go. A timeout or a closed
            // pipe would hit the remaining origins too, so it ends the loop; origins already in
            // `removed` are still returned.
            if (f.kind != "RuntimeError") throw;
            log::info("App frame: could not uninstall the app for " + origin + " (" + f.what() + ")");
          }
        }
      } catch (const std::exception& e) {
        log::info("App frame: uninstall over the pipe failed (" + failure_kind(e) + ": " + failure_text(e) + ")");
      }
    }
  } catch (const std::exception& e) {
    log::info("App frame: uninstall over the pipe failed (" + failure_kind(e) + ": " + failure_text(e) + ")");
  }
  // Windows app packages of the profile's web apps exist only on Windows: none to remove here.
  // The apps are uninstalled already; a record left behind is said in the log.
  if (const platform::WriteError err = platform::remove_file(app.files(), profile / APP_RECORD_NAME))
    log::warning("App frame: the app record could not be removed: " + err.describe());
  return removed;
}

std::vector<std::string> remove_app_window(core::App& app) { return remove_app_window(app, fs::path()); }

int local_app_windows(core::App&) { return -1; }

}  // namespace tollmark::setup
