// The DevTools pipe against a fake browser that speaks NUL-framed JSON on descriptors 3 and 4.
#include <gtest/gtest.h>

#include "fake_browser.hpp"
#include "setup/app_window/cdp_pipe.hpp"
#include "util/time.hpp"

namespace tollmark::setup {
namespace {

constexpr double BUDGET_S = 30.0;

std::vector<std::string> pipe_args() { return {"--remote-debugging-pipe", "--headless=new", "about:blank"}; }

// The failure's kind and text of `fn`, or "none".
template <class F>
std::string failure_of(F&& fn) {
  // Catches by base class, so failure_kind and failure_text have to tell the kinds apart from the
  // exception object itself.
  try {
    fn();
  } catch (const std::exception& e) {
    return failure_kind(e) + ": " + failure_text(e);
  }
  return "none";
}

TEST(CdpPipe, NumbersCommandsFromOneAndFramesThemWithNul) {
  test::FakeBrowser fake;
  CdpPipe cdp(fake.exe().string(), pipe_args(), BUDGET_S);
  // The fake browser answers an ordinary command with its method name, which shows that the reply
  // belongs to this call.
  EXPECT_EQ(cdp.call("Test.a"), (Json{{"method", "Test.a"}}));
  EXPECT_EQ(cdp.call("Test.b", Json{{"x", 1}}, "S1"), (Json{{"method", "Test.b"}}));
  // A null result is turned into an empty object, so callers can look up keys without a check.
  EXPECT_EQ(cdp.call("Test.null"), Json::object());
  cdp.close();
  auto sent = fake.messages();
  // Three calls and the Browser.close that close() sends, numbered on from them as 4.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], R"({"id":1,"method":"Test.a","params":{}})");
  // The session id is written only when one is given; the other messages lack the key.
  EXPECT_EQ(sent[1], R"({"id":2,"method":"Test.b","params":{"x":1},"sessionId":"S1"})");
  EXPECT_EQ(sent[3], R"({"id":4,"method":"Browser.close","params":{}})");
}

TEST(CdpPipe, DropsEventsAndOtherRepliesAndKeepsWhatFollowsAReply) {
  test::FakeBrowser fake;
  CdpPipe cdp(fake.exe().string(), pipe_args(), BUDGET_S);
  EXPECT_EQ(cdp.call("Test.events"), (Json{{"after", "events"}}));
  // Two replies in one write: the second is the next command's answer, taken from what was read.
  EXPECT_EQ(cdp.call("Test.two"), (Json{{"first", 1}}));
  // Test.two is command 2, and its write also holds a reply numbered 3, so this call is answered
  // from bytes already read. The real reply to 3 arrives while command 4 waits, and its number no
  // longer fits.
  EXPECT_EQ(cdp.call("Test.c"), (Json{{"second", 2}}));
  EXPECT_EQ(cdp.call("Test.d"), (Json{{"method", "Test.d"}}));  // the late answer to Test.c is dropped
}

TEST(CdpPipe, ErrorRepliesNameTheMethodAndLeaveThePipeUsable) {
  test::FakeBrowser fake;
  fake.set("error-PWA.install", "Site is notInstallable");
  CdpPipe cdp(fake.exe().string(), pipe_args(), BUDGET_S);
  // An error reply without a message still gives a text, with None in its place.
  EXPECT_EQ(failure_of([&] { cdp.call("Test.error"); }), "RuntimeError: Test.error: None");
  EXPECT_EQ(failure_of([&] { cdp.call("PWA.install"); }), "RuntimeError: PWA.install: Site is notInstallable");
  EXPECT_EQ(cdp.call("Test.after"), (Json{{"method", "Test.after"}}));
  // Failed commands use up their numbers too, so three calls leave the counter at 3.
  EXPECT_EQ(cdp.last_id(), 3);
}

TEST(CdpPipe, DeadlineClosedPipeAndUnstartableBrowser) {
  test::FakeBrowser fake;
  fake.set("silent-Test.wait");
  fake.set("exit-Test.quit");
  {
    // The 0.3 seconds cover the pipe's whole life, not each call: Test.a would be answered, but it
    // fails because Test.wait has used up the time.
    CdpPipe cdp(fake.exe().string(), pipe_args(), 0.3);
    EXPECT_EQ(failure_of([&] { cdp.call("Test.wait"); }), "TimeoutError: DevTools pipe timed out");
    EXPECT_EQ(failure_of([&] { cdp.call("Test.a"); }), "TimeoutError: DevTools pipe timed out");
    EXPECT_EQ(cdp.last_id(), 2);
    cdp.close();  // still gives Browser.close its second
    EXPECT_EQ(fake.messages().back(), R"({"id":3,"method":"Browser.close","params":{}})");
  }
  {
    CdpPipe cdp(fake.exe().string(), pipe_args(), BUDGET_S);
    // A browser that exits is reported at once as a closed pipe, a different kind from a timeout.
    EXPECT_EQ(failure_of([&] { cdp.call("Test.quit"); }), "EOFError: DevTools pipe closed");
  }
  std::string missing = (fake.dir() / "no-such-browser").string();
  // The constructor itself throws, so no half-started pipe is left for the caller to close.
  EXPECT_EQ(failure_of([&] { CdpPipe(missing, pipe_args(), BUDGET_S); }),
            "OSError: [Errno 2] No such file or directory: '" + missing + "'");
}

}  // namespace
}  // namespace tollmark::setup
