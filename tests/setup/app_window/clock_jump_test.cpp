// The DevTools pipe's deadline and the web-app install's budget while the PC's clock jumps a week
// forward or back, against the fake browser: a jump forward ends neither early, a jump back does not
// stretch either by the week.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fake_browser.hpp"
#include "platform/file_system.hpp"
#include "setup/app_window/cdp_pipe.hpp"
#include "setup/app_window/pwa_install.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::setup {
namespace {

constexpr double JUMP_WEEK_S = 7 * 86400.0;
constexpr double JUMP_RESCUE_S = 5.0;  // far beyond every budget below: a wait still going then was stretched

using ClockJump = test::ShiftedClock;

// What `fn` ends with ("ok: " and its answer, or the failure's kind and text). Should it still be
// waiting after JUMP_RESCUE_S, `rescue` makes the fake browser end it (so the test fails instead of
// waiting out the jump).
std::string outcome_within(const std::function<std::string()>& fn, const std::function<void()>& rescue) {
  auto done = std::async(std::launch::async, [&]() -> std::string {
    try {
      return "ok: " + fn();
    } catch (const std::exception& e) {
      return failure_kind(e) + ": " + failure_text(e);
    }
  });
  if (done.wait_for(std::chrono::duration<double>(JUMP_RESCUE_S)) != std::future_status::ready) rescue();
  return done.get();
}

TEST(ClockJumpDuringAppWindowWaits, PipeDeadlineKeepsItsBudget) {
  struct Case {
    double jump;
    double budget_s;
    const char* method;  // "Test.wait" gets no answer
    const char* outcome;
  } cases[] = {
      {JUMP_WEEK_S, 30.0, "Test.a", R"(ok: {"method":"Test.a"})"},
      {-JUMP_WEEK_S, 0.3, "Test.wait", "TimeoutError: DevTools pipe timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump > 0 ? "clock forward" : "clock back");
    test::FakeBrowser fake;
    fake.set("silent-Test.wait");
    CdpPipe cdp(fake.exe().string(), {"--remote-debugging-pipe", "--headless=new", "about:blank"}, c.budget_s);
    ClockJump jump(c.jump);
    const int pid = cdp.pid();
    EXPECT_EQ(outcome_within([&] { return cdp.call(c.method).dump(); }, [pid] { ::kill(pid, SIGKILL); }), c.outcome);
  }
}

TEST(ClockJumpDuringAppWindowWaits, InstallKeepsItsBudget) {
  const std::string origin = "http://127.0.0.1:5111";
  struct Case {
    double jump;
    double budget_s;
    bool installable_after_jump;
    std::string outcome;  // how it begins: the budget runs out in a pause or at the pipe's next call
  } cases[] = {
      {JUMP_WEEK_S, 30.0, true, std::string("ok: ") + test::FAKE_APP_ID},
      {-JUMP_WEEK_S, 2.0, false, "TimeoutError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump > 0 ? "clock forward" : "clock back");
    test::FakeBrowser fake;
    test::TempDir profile("jump-profile");
    fake.set("error-PWA.install", "Site is notInstallable");
    auto install = std::async(std::launch::async, [&] {
      return outcome_within(
          [&] { return pwa_install(*platform::local_file_system(), fake.exe(), profile.path(), origin, c.budget_s, {}); },
          [&] { fake.set("exit-Runtime.evaluate"); });
    });
    // The install waits for the page to become installable when the clock jumps.
    ASSERT_TRUE(test::eventually([&] {
      for (const auto& m : fake.messages())
        if (m.find("\"PWA.install\"") != std::string::npos) return true;
      return false;
    }));
    std::string outcome;
    {
      ClockJump jump(c.jump);
      if (c.installable_after_jump) fake.unset("error-PWA.install");
      outcome = install.get();
    }
    EXPECT_THAT(outcome, ::testing::StartsWith(c.outcome));
  }
}

}  // namespace
}  // namespace tollmark::setup
