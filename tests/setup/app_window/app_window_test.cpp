// The app window through its real callers' interface: page loads counted by the server's hook, the
// install over the DevTools pipe and the launch by app id against a fake browser on PATH, the
// uninstaller's --remove-app-window, the fall-back to the default browser, the native host's exit
// codes and watch, and the exit path closing the hosts it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "core/exit_path.hpp"
#include "core/http.hpp"
#include "fake_browser.hpp"
#include "platform/process.hpp"
#include "platform/file_system.hpp"
#include "setup/app_window/app_record.hpp"
#include "setup/app_window/app_window.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"

namespace tollmark::setup {
namespace {

// The fake browsers stand for a desktop session, which names its display; the program shows no
// window without one.
[[maybe_unused]] const bool kDisplayNamed = [] { return ::setenv("DISPLAY", ":99", 0) == 0; }();

using test::FAKE_APP_ID;

// Puts `dir` first on PATH (or makes it the whole PATH) for the life of the object.
class PathFirst {
 public:
  // An unset PATH is kept as an empty string, since building a std::string from a null pointer is
  // undefined.
  explicit PathFirst(const fs::path& dir, bool alone = false) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // With `alone` the machine's own browsers can't be found, which the fall-back tests depend on.
    std::string p = alone ? dir.string() : dir.string() + ":" + old_;
    ::setenv("PATH", p.c_str(), 1);
  }
  // Objects of this class are declared after the folder they point to, so they are destroyed first
  // and PATH stops naming the folder before it goes.
  ~PathFirst() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A QUARVEL_TOOL_DIR whose "xdg-open" records the URL it was given.
class DefaultBrowser {
 public:
  DefaultBrowser() {
    // Appends one line per call, so a second opening would show up as a second line. The
    // interpreter has an absolute path and printf is built into bash, so the script also works
    // when PATH is replaced.
    test::write_file(dir_.path() / "xdg-open", "#!/bin/bash\nprintf '%s\\n' \"$*\" >> '" + (dir_.path() / "opened").string() + "'\n");
    fs::permissions(dir_.path() / "xdg-open", fs::perms::owner_all);
    ::setenv("QUARVEL_TOOL_DIR", dir_.path().c_str(), 1);
  }
  ~DefaultBrowser() { ::unsetenv("QUARVEL_TOOL_DIR"); }
  // Gives an empty string until the script has run, so a test can poll it while the browser starts
  // in another process.
  std::string opened() const {
    std::error_code ec;
    return fs::exists(dir_.path() / "opened", ec) ? test::read_text(dir_.path() / "opened") : "";
  }

 private:
  test::TempDir dir_{"tool-dir"};
};

// Counts lines, not occurrences. A search for "--app=" does not match "--app-id=" lines, which
// lets the tests tell the plain window from the app window.
int count_with(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = app_.start();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    origin_ = url_;
  }
  core::App& app() { return app_.app(); }
  // This is the same object the server's hook counts on, so a request through the client shows up
  // in its page_loads().
  std::shared_ptr<AppWindow> state() { return app().service<AppWindow>(); }
  fs::path profile() { return app_.base_dir() / "_appwindow"; }

  test::TestApp app_;
  int port_ = 0;
  std::string url_, origin_;
};

TEST_F(AppWindowTest, PageLoadsAreGetsOfTheOwnPagesFromThisPc) {
  auto c = app_.client();
  // The checks compare differences, so they don't depend on where the counter starts.
  const int64_t before = state()->page_loads();
  c->Get("/");
  // The query is not part of the path, so this still counts as the jobs page.
  c->Get("/jobs?view=all");
  c->Get("/wizard");
  EXPECT_EQ(state()->page_loads(), before + 3);
  // None of these four counts: a trailing slash makes another path, HEAD and POST are not page
  // loads, and the API is not a page.
  c->Get("/jobs/");
  c->Head("/");
  c->Post("/", "", "text/plain");
  c->Get("/api/ping");
  EXPECT_EQ(state()->page_loads(), before + 3);

  // The test client connects from this machine, so other remote addresses are tried by handing
  // made-up requests straight to the hook's function.
  struct Case {
    const char* method;
    const char* path;
    const char* addr;
    int counts;
  } cases[] = {{"GET", "/", "::1", 1}, {"GET", "/", "192.168.1.20", 0}, {"GET", "/jobs", "10.0.0.7", 0}, {"HEAD", "/", "::1", 0}};
  for (const auto& k : cases) {
    core::Request req;
    req.method = k.method;
    req.path = k.path;
    req.remote_addr = k.addr;
    int64_t n = state()->page_loads();
    state()->note_page_load(req);
    EXPECT_EQ(state()->page_loads(), n + k.counts) << k.method << " " << k.path << " " << k.addr;
  }
}

TEST_F(AppWindowTest, InstallsOnceOpensByAppIdAndTheUninstallerRemovesIt) {
  test::FakeBrowser fake;
  PathFirst path(fake.dir());
  // Without this no install is tried: the window would open in its plain form, as the next test
  // shows.
  test::mark_setup_done(app());
  fs::create_directories(profile());
  // The record's origin differs from the current one, so the old app has to be uninstalled before
  // the new install, and the record replaced.
  write_app_record(app().files(), profile(), "http://127.0.0.1:1", "ponmlkjihgfedcbaponmlkjihgfedcba");  // an earlier port
  test::LogCapture log;

  EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/true));
  EXPECT_TRUE(log.contains("App frame: uninstalled the app for http://127.0.0.1:1"));
  EXPECT_TRUE(log.contains("App frame: installed " + origin_ + " as " + FAKE_APP_ID + " in "));
  EXPECT_TRUE(log.contains("App frame: the app window loaded the page in "));
  EXPECT_TRUE(log.contains("Opened app window via chromium as app " + std::string(FAKE_APP_ID)));
  auto rec = read_app_record(*platform::local_file_system(), profile());
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["origin"], origin_);
  EXPECT_EQ((*rec)["app_id"], FAKE_APP_ID);
  EXPECT_EQ(fake.lines("uninstalled"), (std::vector<std::string>{"http://127.0.0.1:1/"}));
  auto calls = fake.calls();
  // One headless run does both the uninstall and the install; the second call is the visible
  // window.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "--remote-debugging-pipe --headless=new --user-data-dir=" + profile().string() +
                          " --no-first-run --no-default-browser-check --disable-default-apps about:blank");
  EXPECT_EQ(calls[1], "--app-id=" + std::string(FAKE_APP_ID) + " --user-data-dir=" + profile().string() +
                          " --window-size=1440,900 --no-first-run --no-default-browser-check");

  // A second start finds the record: no headless browser, the window by app id again.
  EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/true));
  calls = fake.calls();
  // The counts run over both starts: still one pipe launch, and now two windows by app id.
  EXPECT_EQ(count_with(calls, "--remote-debugging-pipe"), 1);
  EXPECT_EQ(count_with(calls, "--app-id=" + std::string(FAKE_APP_ID)), 2);

  // The uninstaller's switch, through the program itself.
  platform::RunOptions o;
  // The child is a separate process, so it needs the base folder to find this test's record and
  // the PATH to find the fake browser.
  o.env = {{"QUARVEL_BASE_DIR", app_.base_dir().string()}, {"PATH", fake.dir().string() + ":" + std::getenv("PATH")}};
  o.timeout_s = 60;
  auto r = platform::run_command({TOLLMARK_BINARY, "--remove-app-window"}, o);
  EXPECT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, "removed: " + origin_ + "\n");
  EXPECT_FALSE(fs::exists(profile() / APP_RECORD_NAME));
  // The list also holds the uninstall of the earlier port's app from the first start, so only its
  // last line belongs to the switch.
  EXPECT_EQ(fake.lines("uninstalled").back(), origin_ + "/");
}

TEST_F(AppWindowTest, InstallThatFailsOpensThePlainAppWindow) {
  test::FakeBrowser fake;
  PathFirst path(fake.dir());
  fake.set("no-manifest");
  {
    test::LogCapture log;
    // A root of blanks counts as not set, so onboarding is unfinished and the install is skipped
    // before a headless browser starts.
    app().settings.update([](Json& cfg) { cfg["onyx_root"] = "   "; });
    EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/false));
    EXPECT_TRUE(log.contains("App frame: onboarding is not finished (the wizard has no manifest); not installing now"));
    EXPECT_EQ(count_with(fake.calls(), "--remote-debugging-pipe"), 0);
    // Without watch the call can return before the browser process has logged its arguments, so
    // the count is polled.
    EXPECT_TRUE(test::eventually([&] { return count_with(fake.calls(), "--app=" + url_) == 1; }));
    EXPECT_TRUE(log.contains("Opened app window via chromium"));
    EXPECT_FALSE(log.contains(" as app "));
  }
  // With setup done the same call now gets as far as the install, which fails on the missing
  // manifest.
  test::mark_setup_done(app());
  test::LogCapture log;
  EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/false));
  EXPECT_TRUE(log.contains("App frame: install for " + origin_ + " failed after "));
  EXPECT_TRUE(log.contains("s (RuntimeError: the page at " + url_ + "/ links no manifest); opening the plain app window"));
  // The fake browser keeps its log across both halves of the test, so the second plain window
  // makes the count two.
  EXPECT_TRUE(test::eventually([&] { return count_with(fake.calls(), "--app=" + url_) == 2; }));
  // A failed install must leave no record, or the next start would try to open an app that does
  // not exist.
  EXPECT_FALSE(read_app_record(*platform::local_file_system(), profile()));
}

TEST_F(AppWindowTest, AnAppIdWindowThatFailsTwiceGivesWayToThePlainWindow) {
  test::FakeBrowser fake;
  PathFirst path(fake.dir());
  fake.set("fail-app-id");
  // The record and this folder together make the app look installed, so the code goes straight to
  // the app id launch; the zero pipe launches at the end confirm it.
  fs::create_directories(profile() / "Default/Web Applications/Manifest Resources" / FAKE_APP_ID);
  write_app_record(app().files(), profile(), origin_, FAKE_APP_ID);
  test::LogCapture log;
  EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/false));
  EXPECT_TRUE(log.contains("App frame: --app-id launch 1 showed no window after "));
  EXPECT_TRUE(log.contains("App frame: --app-id launch 2 showed no window after "));
  EXPECT_TRUE(log.contains("s (process exited, code 1)"));
  EXPECT_TRUE(log.contains("App frame: opening the plain app window instead"));
  EXPECT_TRUE(log.contains("Opened app window via chromium"));
  EXPECT_FALSE(log.contains(" as app "));
  EXPECT_TRUE(test::eventually([&] { return count_with(fake.calls(), "--app=" + url_) == 1; }));
  // Exactly two tries are made before the plain window takes over.
  EXPECT_EQ(count_with(fake.calls(), "--app-id="), 2);
  EXPECT_EQ(count_with(fake.calls(), "--remote-debugging-pipe"), 0);
}

TEST_F(AppWindowTest, ABrowserThatCannotStartFallsBackToTheDefaultBrowser) {
  test::TempDir bin("broken-browser");
  // The file exists and is executable, but its interpreter is missing, so starting it fails with
  // errno 2, the same error as for a missing program.
  test::write_file(bin.path() / "chromium", "#!/nonexistent/interpreter\n");
  fs::permissions(bin.path() / "chromium", fs::perms::owner_all);
  // The default browser is found through its own variable, not PATH, so it still works when PATH
  // holds only the broken one.
  DefaultBrowser tab;
  PathFirst path(bin.path(), /*alone=*/true);
  test::mark_setup_done(app());
  test::LogCapture log;
  EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/true));
  // The same start error is met twice: first by the install, which is logged and passed over, then
  // by the window itself, which leads to the browser tab.
  EXPECT_TRUE(log.contains("s (OSError: [Errno 2] No such file or directory"));
  EXPECT_TRUE(log.contains("App window failed ([Errno 2] No such file or directory"));
  EXPECT_TRUE(log.contains("; falling back to a browser tab"));
  EXPECT_TRUE(test::eventually([&] { return tab.opened() == url_ + "\n"; }));
}

class NativeHostTest : public AppWindowTest {
 protected:
  // The host stand-in at `path`, told to end with `mode` ("exit <code>" or "run").
  fs::path host_at(const fs::path& path, const std::string& mode) {
    fs::create_directories(path.parent_path());
    fs::copy_file(TOLLMARK_BUILD_DIR "/fake-host", path, fs::copy_options::overwrite_existing);
    // The mode file sits beside its own copy, so two hosts in different folders can behave
    // differently.
    test::write_file(path.string() + ".mode", mode);
    return path;
  }
  fs::path host_pid_file() { return app_.base_dir() / "_webview" / "host.pid"; }
};

TEST_F(NativeHostTest, ExitCodesDecideTheRoad) {
  const fs::path host = app_.base_dir() / "QuarvelHost";
  struct Case {
    int code;
    bool shown;
    std::string line;
  } cases[] = {{0, true, "Native window: handed to the Quarvel window already open"},
               {2, false, "Native window: QuarvelHost exited with code 2 (bad arguments) after "},
               {3, false, "Native window: QuarvelHost exited with code 3 (no WebView2 runtime) after "},
               {5, false, "(another Quarvel window did not answer)"},
               {7, false, "Native window: QuarvelHost exited with code 7 (unexpected) after "}};
  for (const auto& c : cases) {
    host_at(host, "exit " + std::to_string(c.code));
    test::LogCapture log;
    // Only code 0 means that a window is showing; the other codes tell the caller to go on to the
    // browser.
    EXPECT_EQ(launch_host(app(), host, url_, /*watch=*/false), c.shown) << c.code;
    EXPECT_TRUE(log.contains(c.line)) << log.text();
  }
  // Each of the five launches is kept in the list, also those whose host ended with an error.
  EXPECT_EQ(app().service<core::StartedHosts>()->snapshot().size(), std::size(cases));
  EXPECT_EQ(test::read_text(host_pid_file()).empty(), false);

  // A failing host hands over to the browser road (here: no browser, so the default browser).
  host_at(host, "exit 4");
  state()->set_host_for_tests(host);
  test::TempDir empty("no-browser");
  PathFirst path(empty.path(), /*alone=*/true);
  DefaultBrowser tab;
  test::LogCapture log;
  EXPECT_TRUE(open_app_window(app(), url_, /*watch=*/false));
  EXPECT_TRUE(log.contains("(WebView2 failed to start)"));
  EXPECT_TRUE(log.contains("Native window: opening the Edge app window instead"));
  EXPECT_TRUE(test::eventually([&] { return tab.opened() == url_ + "\n"; }));
}

TEST_F(NativeHostTest, WatchedHostShowsThePageAndTheExitPathClosesOnlyThisInstallsHosts) {
  const fs::path host = host_at(app_.base_dir() / "QuarvelHost", "run");
  std::thread page([&] {
    if (test::eventually([&] { return fs::exists(host_pid_file()); }, 20)) app_.client()->Get("/");
  });
  test::LogCapture log;
  // An ASSERT here would return on failure with the thread still joinable, and destroying such a
  // thread ends the whole test program.
  EXPECT_TRUE(launch_host(app(), host, url_, /*watch=*/true));
  page.join();
  EXPECT_TRUE(log.contains("Native window: the page loaded in "));
  auto ours = app().service<core::StartedHosts>()->snapshot().at(0);
  EXPECT_EQ(host_args(app(), host, url_),
            (std::vector<std::string>{host.string(), "--url", url_, "--data", (app_.base_dir() / "_webview").string()}));

  // Another image in the list (a host program elsewhere), and host.pid naming a foreign process.
  const fs::path other = host_at(app_.base_dir() / "elsewhere" / "QuarvelHost", "run");
  // It has the same file name but another folder, so the exit path has to compare the whole image
  // path. Adding it by hand shows that being in the list is not enough to be closed.
  auto stranger = platform::start_child({other.string(), "--url", url_, "--data", (app_.base_dir() / "other-data").string()});
  app().service<core::StartedHosts>()->add(stranger);
  auto foreign = platform::start_child({"/bin/sleep", "30"});
  // Overwrites the pid that launch_host stored, as when a stale file names a process that has
  // nothing to do with the app.
  test::write_file(host_pid_file(), std::to_string(foreign->pid()) + "\n");

  core::close_host_windows(app());
  EXPECT_TRUE(ours->exit_code().has_value());
  EXPECT_TRUE(stranger->running());
  EXPECT_TRUE(foreign->running());
  EXPECT_TRUE(log.contains("Not closing pid " + std::to_string(foreign->pid())));
  // Both survived on purpose, so the test has to end them itself.
  stranger->terminate(1.0);
  foreign->terminate(1.0);
}

TEST(AppWindowStart, TheStartTimerInstallsAndOpensAndASecondLaunchReopensByAppId) {
  test::FakeBrowser fake;
  test::TempDir dir;
  // The settings must be there before the server starts, because its start timer decides on the
  // install by itself.
  test::write_setup_done_settings(dir.path());
  const int port = test::free_port_range(10);
  const std::map<std::string, std::string> env{{"PATH", fake.dir().string() + ":" + std::getenv("PATH")}};
  test::ServerProcess first(dir.path(), {"--port", std::to_string(port)}, env);
  ASSERT_TRUE(first.wait_ready(port)) << first.output();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // Opening happens in the server process after it is ready to serve, so the log is polled for up
  // to 30 seconds.
  EXPECT_TRUE(test::eventually([&] { return first.log_text().find("Opened app window via chromium as app ") != std::string::npos; }, 30))
      << first.log_text();
  EXPECT_NE(first.log_text().find("App frame: installed " + origin + " as " + FAKE_APP_ID), std::string::npos);
  EXPECT_NE(first.log_text().find("App frame: the app window loaded the page in "), std::string::npos);

  // Same folder and port as the running server: this process only has the window reopened and then
  // ends with code 0.
  test::ServerProcess second(dir.path(), {"--port", std::to_string(port)}, env);
  auto code = second.wait_exit(30);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  auto calls = fake.calls();
  // The second launch used the stored record, so the one headless run is from the first.
  EXPECT_EQ(count_with(calls, "--remote-debugging-pipe"), 1);
  EXPECT_EQ(count_with(calls, "--app-id=" + std::string(FAKE_APP_ID)), 2);
}

}  // namespace
}  // namespace tollmark::setup
