/*
 * Checks how FolderProbe learns and forgets which folders answer, with a scripted stat in place of
 * real shares. FakeShares hands its options to a local probe; run_cycle, probe_now or the worker
 * then call the stat hook, which logs the path and answers from the sets up and hang, while the
 * note_ calls record outcomes met elsewhere. The tests read the records through state and
 * snapshot, and the calls through taken(). One test works instead on the probe the app itself
 * holds, with a folder tree standing in for the network.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.hpp"
#include "core/worker.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "platform/win_net.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::net {
namespace {

using namespace std::chrono_literals;

// A fake share: folders listed in `up` answer as folders, `hang` never answers within the test,
// everything else is a missing host.
struct FakeShares : std::enable_shared_from_this<FakeShares> {
  // Guards calls, up and hang once a probe runs, because stat is called from other threads than
  // the test's.
  std::mutex m;
  std::vector<std::string> calls;
  std::set<std::string> up;
  std::set<std::string> hang;
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};

  FolderProbe::Options options(double timeout = 0.2) {
    FolderProbe::Options o;
    o.timeout_s = timeout;
    o.cycle_sleep_s = 0.02;
    // The hook shares ownership of the fake, because a call that timed out still sleeps after its
    // probe gave up, perhaps past the test's end. The fake must therefore be made by make_shared,
    // or shared_from_this throws.
    o.stat = [self = shared_from_this()](const std::string& path) {
      FakeShares* me = self.get();
      int now = ++me->running;
      int seen = me->max_running.load();
      // Raises the highest count without a lock. A failed exchange reloads seen, so with now at 2
      // and another thread having just stored 3, the loop ends and the 3 stays.
      while (now > seen && !me->max_running.compare_exchange_weak(seen, now)) {
      }
      bool is_up, hangs;
      {
        std::lock_guard lk(me->m);
        me->calls.push_back(path);
        is_up = me->up.count(FolderProbe::key(path)) > 0;
        hangs = me->hang.count(FolderProbe::key(path)) > 0;
      }
      // Longer than the timeouts used here (0.15 and 0.2 s), and slept outside the lock so that
      // other calls and taken() are not held up.
      if (hangs) std::this_thread::sleep_for(600ms);
      --me->running;
      StatOutcome out;
      if (is_up) out.is_dir = true;
      else out.error = std::make_exception_ptr(OsError("no host", 2, platform::WIN_BAD_NETPATH));
      return out;
    };
    return o;
  }
  // Returns the paths asked since the last call and empties the list, so an expectation sees just
  // the probes of its own step.
  std::vector<std::string> taken() {
    std::lock_guard lk(m);
    auto c = calls;
    calls.clear();
    return c;
  }
};

// A program and a fake share for its probe.
class ProbeOfShares : public ::testing::Test {
 protected:
  test::TestApp t;
  core::App& app = t.app();
  std::shared_ptr<FakeShares> fake_ptr = std::make_shared<FakeShares>();
  FakeShares& fake = *fake_ptr;
};

TEST_F(ProbeOfShares, ProbesConfiguredNetworkFoldersInOrderOnce) {
  app.settings.set("isi_output_folder", "\\\\RIP\\Out");
  app.settings.set("scan_code_folder", "\\\\HMI\\Scan");
  app.settings.set("onyx_root", "C:\\Onyx");  // local: not probed
  // Cups is the scan code folder again with a trailing separator. Both spellings have one key, so
  // five configured network folders give four calls.
  app.settings.set("media_printer_folders", Json{{"Mugs", "\\\\HMI\\Parts\\Mugs"}, {"Cups", "\\\\HMI\\Scan\\"}});
  app.settings.set("art_folders", Json::array({"//NAS/Art"}));
  FolderProbe probe(app, fake.options());
  probe.run_cycle(nullptr);
  EXPECT_EQ(fake.taken(), (std::vector<std::string>{"\\\\RIP\\Out", "\\\\HMI\\Scan", "\\\\HMI\\Parts\\Mugs", "//NAS/Art"}));
  EXPECT_EQ(probe.state("\\\\RIP\\Out").code, "host_not_found");
  EXPECT_EQ(probe.state("//RIP/Out/").code, "host_not_found");  // one record for every spelling
  EXPECT_FALSE(probe.state("\\\\rip\\out").reachable.has_value());  // letter case is another folder
  probe.run_cycle(nullptr);
  EXPECT_TRUE(fake.taken().empty());  // not due yet
}

// The PC's clock set back (it ran a day ahead, and its time server put it right): a share found
// down while it was ahead is probed again after its interval, not a day later, and comes back.
TEST_F(ProbeOfShares, AClockSetBackLeavesNoShareDownForTheJump) {
  app.settings.set("isi_output_folder", "\\\\RIP\\Out");
  auto opts = fake.options();
  opts.unhealthy_interval_s = 0.05;
  FolderProbe probe(app, opts);
  test::ShiftedClock back;
  util::shift_clock_for_tests(86400);
  probe.run_cycle(nullptr);
  EXPECT_EQ(probe.state("\\\\RIP\\Out").code, "host_not_found");
  util::shift_clock_for_tests(0);
  {
    std::lock_guard lk(fake.m);
    fake.up.insert(FolderProbe::key("\\\\RIP\\Out"));
  }
  // Drops the first cycle's call, so that the list below can hold only the second cycle's.
  fake.taken();
  std::this_thread::sleep_for(100ms);  // past the interval
  probe.run_cycle(nullptr);
  EXPECT_EQ(fake.taken(), (std::vector<std::string>{"\\\\RIP\\Out"}));
  EXPECT_EQ(probe.state("\\\\RIP\\Out").reachable, std::optional<bool>(true));
}

TEST_F(ProbeOfShares, NotesRecordFileAndFolderAndLogTransitions) {
  test::TempDir logs;
  log::setup_logging(logs.path(), false);
  FolderProbe probe(app, fake.options());
  probe.note_success("\\\\PC2\\Parts\\Mugs");
  // A failure on a file is recorded for the file and for its folder. The folder keeps the
  // reachable_at of its earlier success, which is how it can be down and still show when it last
  // answered.
  probe.note_failure("\\\\PC2\\Parts\\Mugs\\a.isi", OsError("gone", 0, 53));
  auto file = probe.state("\\\\PC2\\Parts\\Mugs\\a.isi");
  auto folder = probe.state("\\\\PC2\\Parts\\Mugs");
  EXPECT_EQ(file.reachable, std::optional<bool>(false));
  EXPECT_EQ(folder.code, "host_not_found");
  EXPECT_GT(folder.reachable_at, 0);
  probe.note_failure("\\\\PC2\\Parts\\Other", OsError("x", 0, 5));
  // The records are Mugs, Mugs\a.isi and Other; had Other also recorded its parent, there would be
  // four.
  EXPECT_EQ(probe.snapshot().size(), 3u);  // a folder path records itself alone
  probe.note_success("\\\\PC2\\Parts\\Mugs");
  log::flush();
  std::string text = test::read_text(logs / "tollmark.log");
  EXPECT_NE(text.find("FolderProbe: Cannot reach \\\\PC2\\Parts. The PC may be off, or the name may be wrong."), std::string::npos);
  EXPECT_NE(text.find("FolderProbe: \\\\PC2\\Parts is reachable again"), std::string::npos);
  EXPECT_EQ(classify_probe_result(std::nullopt, ""), "not_a_folder");
  EXPECT_EQ(classify_probe_result(false, "access_denied"), "needs_sign_in");
  EXPECT_EQ(classify_probe_result(false, "no_such_share"), "not_found");
  EXPECT_EQ(classify_probe_result(false, "timed_out"), "unreachable");
  EXPECT_EQ(classify_probe_result(true, ""), "ok");
}

TEST_F(ProbeOfShares, HangingShareTimesOutAndKeepsOneStatInFlight) {
  fake.hang.insert("\\\\DEAD\\Share");
  FolderProbe probe(app, fake.options(0.15));
  // Two callers ask at the same moment and must share one stat. The third probe below starts about
  // 0.15 s later and gives up by about 0.3 s, well inside the 0.6 s hang, so one call is all the
  // fake may see.
  std::thread other([&] { probe.probe_now("\\\\DEAD\\Share"); });
  auto s = probe.probe_now("\\\\DEAD\\Share");
  other.join();
  EXPECT_EQ(s.code, "timed_out");
  EXPECT_EQ(s.error, "probe deadline exceeded");
  // The abandoned status call still hangs: the next probe waits for it instead of starting another.
  probe.probe_now("\\\\DEAD\\Share");
  EXPECT_EQ(fake.taken().size(), 1u);
  EXPECT_EQ(fake.max_running.load(), 1);
}

TEST_F(ProbeOfShares, FolderReadyAndReachableFromCache) {
  test::TempDir dir;
  EXPECT_TRUE(folder_ready(app, dir.path().string()));
  EXPECT_FALSE(folder_ready(app, (dir / "missing").string()));
  EXPECT_FALSE(folder_ready(app, ""));
  // Answers from the records alone: a share without one counts as not reachable, and asking leaves
  // no record behind.
  EXPECT_FALSE(publish_folder_reachable(app, "\\\\NEVER\\Probed"));
  EXPECT_FALSE(app.service<FolderProbe>()->has_record("\\\\NEVER\\Probed"));
  ::setenv("QUARVEL_UNC_ROOT", dir.path().c_str(), 1);
  // Under this root \\NAS\Art is the folder NAS/Art. NAS exists without Gone, which gives
  // no_such_share, while OFF has no folder at all, which gives host_not_found.
  std::filesystem::create_directories(dir / "NAS" / "Art");
  EXPECT_TRUE(folder_ready(app, "\\\\NAS\\Art"));
  EXPECT_FALSE(folder_ready(app, "\\\\NAS\\Gone"));
  EXPECT_EQ(app.service<FolderProbe>()->state("\\\\NAS\\Gone").code, "no_such_share");
  EXPECT_EQ(app.service<FolderProbe>()->probe_now("\\\\OFF\\Art").code, "host_not_found");
  EXPECT_TRUE(publish_folder_reachable(app, "\\\\NAS\\Art"));
  ::unsetenv("QUARVEL_UNC_ROOT");
}

TEST_F(ProbeOfShares, RemovedFoldersAndOldNotesAreForgotten) {
  app.settings.set("isi_output_folder", "\\\\RIP\\Out");
  auto opts = fake.options();
  opts.noted_expiry_s = 0.05;
  FolderProbe probe(app, opts);
  probe.run_cycle(nullptr);
  probe.note_failure("\\\\HMI\\Parts", OsError("x", 0, 53));
  app.settings.set("isi_output_folder", "");
  // A folder taken out of the settings loses its record at the next cycle. The noted one was never
  // configured, so it stays until its 0.05 s expiry, which the sleep below outlasts.
  probe.run_cycle(nullptr);
  EXPECT_FALSE(probe.state("\\\\RIP\\Out").reachable.has_value());
  EXPECT_TRUE(probe.state("\\\\HMI\\Parts").reachable.has_value());
  std::this_thread::sleep_for(100ms);
  probe.run_cycle(nullptr);
  EXPECT_TRUE(probe.snapshot().empty());
}

TEST_F(ProbeOfShares, WorkerProbesAndStopsQuickly) {
  app.settings.set("isi_output_folder", "\\\\RIP\\Out");
  fake.up.insert("\\\\RIP\\Out");
  FolderProbe probe(app, fake.options());
  probe.start();
  EXPECT_TRUE(test::eventually([&] { return probe.state("\\\\RIP\\Out").reachable.has_value(); }, 30));
  EXPECT_EQ(probe.state("\\\\RIP\\Out").reachable, std::optional<bool>(true));
  probe.stop();
}

}  // namespace
}  // namespace tollmark::net
