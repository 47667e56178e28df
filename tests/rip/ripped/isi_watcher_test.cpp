#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/app.hpp"
#include "core/services.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/page_claims.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/eventually.hpp"
#include "support/isi_writer.hpp"
#include "support/log_capture.hpp"
#include "support/multipart_client.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

using test::eventually;

IsiWatcherTimings fast() {
  IsiWatcherTimings t;
  t.interval_s = 0.02;
  t.stable_s = 0.15;
  t.stable_remote_s = 0.3;
  t.folder_retry_s = 0.05;
  t.incomplete_give_up_s = 0.6;
  t.moved_repair_s = 0.1;
  t.gone_records_s = 0.1;
  return t;
}

test::IsiSpec ink_spec() {
  test::IsiSpec s;
  s.hdots = 16;
  s.vdots = 4;
  s.ink_ml = {{"Black", "1.0"}, {"White", "2.0"}, {"Total", "3.0"}};
  s.max_drops = {{"Black", "1"}, {"White", "3"}};
  s.level = [](size_t plane, int64_t, int64_t col) { return plane == 4 ? static_cast<int>(col % 4) : 0; };
  return s;
}

class IsiWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::init_db(app());
    out_ = ta_.base_dir() / "rip_out";
    fs::create_directories(out_);
    app().settings.set("isi_output_folder", out_.string());
    set_isi_watcher_timings(app(), fast());
  }
  void TearDown() override { stop_isi_watcher(app()); }
  core::App& app() { return ta_.app(); }

  void add_job(const std::string& id, const std::string& token, const std::string& status = "ok") {
    auto conn = db::get_db(app());
    conn.execute("INSERT INTO jobs (id, timestamp, filename, rip_token, status) VALUES (?, ?, ?, ?, ?)",
                 {id, util::now_local(), "Art.pdf", token, status});
  }
  Json job(const std::string& id) { return *db::db_get_job(app(), id); }
  std::optional<Json> artifact(const std::string& id, const std::string& role) {
    auto conn = db::get_db(app());
    return conn.query_one("SELECT * FROM job_artifacts WHERE job_id = ? AND role = ?", {id, role});
  }
  std::shared_ptr<ISIWatcher> start() {
    start_isi_watcher(app());
    auto w = current_isi_watcher(app());
    EXPECT_TRUE(eventually([&] { return w->state() == "watching"; }));
    return w;
  }

  test::TestApp ta_;
  fs::path out_;
};

TEST_F(IsiWatcherTest, TokenMatchRecordsTheJobAfterSettling) {
  add_job("job1", "tmjob1abcd");
  auto w = start();
  const auto path = out_ / "Art__TMJOB1ABCD-1.isi";
  test::write_isi(path, ink_spec());
  const double written = util::now_epoch();
  ASSERT_TRUE(eventually([&] {
    auto a = artifact("job1", "isi");
    return a && (*a)["status"] == "parsed" && !util::get_text(*a, "content_sha256").empty();
  }));
  EXPECT_EQ(job("job1")["isi_parsed"], 1);
  // Not before the settling time.
  EXPECT_GE(util::now_epoch() - written, fast().stable_s);
  auto isi = artifact("job1", "isi");
  ASSERT_TRUE(isi);
  EXPECT_EQ((*isi)["status"], "parsed");
  EXPECT_EQ((*isi)["actual_path"], path.string());
  EXPECT_EQ((*isi)["content_sha256"], isi_sha256(app().files(), path));
  EXPECT_EQ(isi_sha256(app().files(), path).size(), 64u);
  EXPECT_EQ(job_page_isi(app(), "job1", 0), path.string());
  EXPECT_TRUE(eventually([&] { return w->retry_queue_size() == 0u; }));
}

// The PC's clock set back (it ran a week ahead, and its time server put it right) while a ripped
// file settles: its settling time is the watcher's own wait, which the jump must not stretch.
TEST_F(IsiWatcherTest, AClockSetBackWhileAFileSettlesHoldsItNoLonger) {
  test::ShiftedClock back;
  util::shift_clock_for_tests(7 * 86400.0);
  add_job("job1", "tmjob1abcd");
  auto w = start();
  test::write_isi(out_ / "Art__TMJOB1ABCD-1.isi", ink_spec());
  // The watcher's ticks meet the file and note when it began to settle, by the clock ahead.
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * fast().interval_s));
  util::shift_clock_for_tests(0);
  EXPECT_TRUE(eventually([&] {
    auto a = artifact("job1", "isi");
    return a && (*a)["status"] == "parsed";
  }));
}

// The output folder is looked at and listed through the App's file system: a folder whose look
// the disk fails is said not reachable (never missing), a listing the disk refuses is said in the
// log, and a ripped file there is handled once the folder reads again.
TEST_F(IsiWatcherTest, AFolderTheDiskWillNotListIsSaidAndReadOnceItReadsAgain) {
  test::LogCapture log;
  add_job("job1", "tmjob1abcd");
  ta_.faults().fail_reads_under(out_, EIO);
  start_isi_watcher(app());
  auto w = current_isi_watcher(app());
  ASSERT_TRUE(eventually([&] { return log.contains("is not reachable; checking again"); })) << log.text();
  EXPECT_FALSE(log.contains("does not exist")) << log.text();
  ta_.faults().stop_failing();
  ta_.faults().fail_listings_under(out_, EIO);
  ASSERT_TRUE(eventually([&] { return w->state() == "watching"; }));
  ASSERT_TRUE(eventually([&] { return log.contains("ISIWatcher: could not list the output folder"); })) << log.text();
  ta_.faults().stop_failing();
  test::write_isi(out_ / "Art__TMJOB1ABCD-1.isi", ink_spec());
  EXPECT_TRUE(eventually([&] {
    auto a = artifact("job1", "isi");
    return a && (*a)["status"] == "parsed";
  }));
}

TEST_F(IsiWatcherTest, UnmatchedFileIsGivenUpAfterTenRetries) {
  auto w = start();
  test::write_isi(out_ / "Nobody-1.isi", ink_spec());
  ASSERT_TRUE(eventually([&] { return w->unmatched_note("Nobody-1.isi").has_value(); }));
  EXPECT_EQ(w->retry_queue_size(), 0u);
  auto note = w->unmatched_note("Nobody-1.isi");
  EXPECT_EQ(note->fpath, out_ / "Nobody-1.isi");
  EXPECT_EQ(note->parsed_isi["hdots"], 16);
  EXPECT_TRUE(w->drop_unmatched("Nobody-1.isi"));
  EXPECT_FALSE(w->unmatched_note("Nobody-1.isi"));
}

// The record of a ripped file no job owns, whose file the RIP's operator then cleared away: the card
// leaves it out at once; the watcher removes it, and while the database takes no write it says so
// and tries again, so the record goes once the disk takes writes.
TEST_F(IsiWatcherTest, TheRecordOfAFileClearedAwayIsRemovedOnceTheDatabaseTakesTheChange) {
  test::LogCapture log;
  auto w = start();
  test::write_isi(out_ / "Nobody-1.isi", ink_spec());
  const auto records = [&] {
    return db::get_db(app()).query("SELECT id FROM unassigned_isi WHERE status = 'unassigned'").size();
  };
  ASSERT_TRUE(eventually([&] { return records() == 1u; }));
  ASSERT_EQ(list_unassigned_isis(app()).size(), 1u);
  ta_.faults().fail_writes_under(ta_.base_dir(), EROFS);
  fs::remove(out_ / "Nobody-1.isi");
  EXPECT_TRUE(eventually([&] { return log.contains("ISIWatcher: the records of ripped files gone were not removed"); }))
      << log.text();
  EXPECT_TRUE(list_unassigned_isis(app()).empty());
  EXPECT_EQ(records(), 1u);
  ta_.faults().stop_failing();
  EXPECT_TRUE(eventually([&] { return records() == 0u; }));
  EXPECT_TRUE(log.contains("Unassigned: dropped 1 record(s) whose file is gone")) << log.text();
}

TEST_F(IsiWatcherTest, ShortFileIsGivenUpAndNotedOnItsJob) {
  add_job("job2", "tmjob2abcd");
  auto w = start();
  const auto path = out_ / "Cup__tmjob2abcd-1.isi";
  const uint64_t size = test::write_isi(path, ink_spec());
  fs::resize_file(path, size - 5);
  ASSERT_TRUE(eventually([&] {
    auto a = artifact("job2", "isi");
    return a && (*a)["error"] == "incomplete|Cup__tmjob2abcd-1.isi|" + std::to_string(size - 5);
  }));
  EXPECT_EQ(job("job2")["isi_parsed"], 0);
  ASSERT_TRUE(w->has_seen("Cup__tmjob2abcd-1.isi"));
  // Rewritten whole later: handled as a re-rip.
  test::write_isi(path, ink_spec());
  ASSERT_TRUE(eventually([&] { return job("job2")["isi_parsed"] == 1; }));
}

TEST_F(IsiWatcherTest, FilesPresentAtStartAreKnownAndOwnedArrivalsAreSwept) {
  test::write_isi(out_ / "Old-1.isi", ink_spec());
  // First start: creates unassigned_since and does not sweep.
  EXPECT_FALSE(util::truthy(app().settings.get("unassigned_since")));
  auto w = start();
  EXPECT_FALSE(w->sweep_enabled());
  EXPECT_TRUE(util::truthy(app().settings.get("unassigned_since")));
  EXPECT_TRUE(w->has_seen("Old-1.isi"));
  // A file written after the start settles and is handled later than the old one would have been.
  add_job("probe", "tmprob01ab");
  test::write_isi(out_ / "Probe__tmprob01ab-1.isi", ink_spec());
  ASSERT_TRUE(eventually([&] { return job("probe")["isi_parsed"] == 1; }));
  EXPECT_EQ(w->retry_queue_size(), 0u);  // known at start: never processed
  EXPECT_FALSE(w->unmatched_note("Old-1.isi"));

  // A later watcher sweeps files since unassigned_since that nobody owns.
  app().settings.set("unassigned_since", 1);
  restart_isi_watcher(app());
  auto w2 = current_isi_watcher(app());
  EXPECT_NE(w2, w);
  EXPECT_TRUE(w->stopping());
  ASSERT_TRUE(eventually([&] { return w2->state() == "watching"; }));
  EXPECT_TRUE(w2->sweep_enabled());
  ASSERT_TRUE(eventually([&] { return w2->unmatched_note("Old-1.isi").has_value(); }));
}

TEST_F(IsiWatcherTest, WaitsForTheFolderAndStopsPromptly) {
  app().settings.set("isi_output_folder", "  ");
  start_isi_watcher(app());
  auto w = current_isi_watcher(app());
  ASSERT_TRUE(eventually([&] { return w->state() == "not_set"; }));
  EXPECT_EQ(isi_watcher_status(app(), false), "not_set");
  const auto later = ta_.base_dir() / "later";
  app().settings.set("isi_output_folder", " " + later.string() + " ");
  ASSERT_TRUE(eventually([&] { return w->state() == "waiting"; }));
  fs::create_directories(later);
  EXPECT_EQ(isi_watcher_status(app(), true), "starting");
  ASSERT_TRUE(eventually([&] { return w->state() == "watching"; }));

  restart_isi_watcher(app());
  auto w2 = current_isi_watcher(app());
  ASSERT_TRUE(eventually([&] { return w2->state() == "watching"; }));
  const auto t0 = std::chrono::steady_clock::now();
  stop_isi_watcher(app());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(isi_watcher_status(app(), true), "off");
}

// Watchers of this App whose thread is running.
size_t running_watchers(core::App& app) {
  size_t n = 0;
  for (const auto& w : app.workers.snapshot())
    if (w->name() == "ISIWatcher" && w->running()) ++n;
  return n;
}

TEST_F(IsiWatcherTest, RestartNeverRunsTwoWatchersAtOnce) {
  IsiWatcherTimings t = fast();
  t.stop_join_s = 0.05;
  set_isi_watcher_timings(app(), t);
  add_job("job8", "tmjob8abcd");
  auto old = start();
  // Another publisher holds the page, so the watcher waits in the middle of a file and cannot end
  // when the restart asks it to (as a watcher stuck on a dead share would).
  auto claims = app().service<PageClaims>();
  std::optional<PageClaims::Claim> held = claims->claim("job8", 1);
  test::write_isi(out_ / "Art__tmjob8abcd-1.isi", ink_spec());
  ASSERT_TRUE(eventually([&] { return claims->waiting() == 1; }));

  restart_isi_watcher(app());
  EXPECT_FALSE(old->join_for(0));
  EXPECT_EQ(running_watchers(app()), 1u);
  start_isi_watcher(app());  // a start meanwhile does not add one either
  EXPECT_EQ(running_watchers(app()), 1u);

  // Once the old one has ended, the new one takes over.
  held.reset();
  ASSERT_TRUE(old->join_for(10.0));
  auto w = current_isi_watcher(app());
  ASSERT_NE(w, old);
  ASSERT_TRUE(eventually([&] { return w->state() == "watching"; }));
  EXPECT_EQ(running_watchers(app()), 1u);
}

TEST_F(IsiWatcherTest, SelfTouchIsABumpNotANewRip) {
  add_job("job3", "tmjob3abcd");
  auto w = start();
  const auto path = out_ / "Mug__tmjob3abcd-1.isi";
  test::write_isi(path, ink_spec());
  ASSERT_TRUE(eventually([&] { return job("job3")["isi_parsed"] == 1; }));
  // Reset the job so a second processing would show.
  db::get_db(app()).execute("UPDATE jobs SET isi_parsed = 0 WHERE id = 'job3'");
  db::get_db(app()).execute("UPDATE job_artifacts SET status = 'found' WHERE job_id = 'job3'");
  const double stamp = std::floor(util::now_epoch()) + 100;
  note_isi_touched(app(), path.string(), stamp);
  fs::last_write_time(path, fs::file_time_type::clock::now() + 100s);
  ASSERT_TRUE(eventually([&] {
    auto sig = w->seen_signature("Mug__tmjob3abcd-1.isi");
    return sig && sig->first > stamp - 5;
  }));
  // A rip written after the touch is handled; a touch taken for a new rip would have been by then.
  add_job("probe", "tmprob02ab");
  test::write_isi(out_ / "Probe__tmprob02ab-1.isi", ink_spec());
  ASSERT_TRUE(eventually([&] { return job("probe")["isi_parsed"] == 1; }));
  EXPECT_EQ(job("job3")["isi_parsed"], 0);
}

// A job's ripped file that changes time at its length is a touch only while its bytes are the ones
// read: the RIP writing it anew (a rip again, the same size) is a re-rip on the Unassigned card, and
// the job keeps what it read.
TEST_F(IsiWatcherTest, ARipAgainAtTheSameLengthIsAReRipATouchIsNot) {
  add_job("job4", "tmjob4abcd");
  auto w = start();
  const auto path = out_ / "Mug__tmjob4abcd-1.isi";
  test::write_isi(path, ink_spec());
  ASSERT_TRUE(eventually([&] { return job("job4")["isi_parsed"] == 1; }));
  const Json read = job("job4");
  const auto reripped = [&] {
    return db::get_db(app()).query("SELECT kind, job_id, in_place FROM unassigned_isi WHERE name = ?", {path.filename().string()});
  };
  const auto seen_after = [&](double stamp) {
    return eventually([&] {
      auto sig = w->seen_signature(path.filename().string());
      return sig && sig->first > stamp - 5;
    });
  };
  // A touch: the same bytes at a later time.
  const double touched = std::floor(util::now_epoch()) + 100;
  fs::last_write_time(path, fs::file_time_type::clock::now() + 100s);
  ASSERT_TRUE(seen_after(touched));
  EXPECT_TRUE(reripped().empty());
  // Written anew: the same length, another last byte, a later time again.
  std::string bytes = *test::read_file(path);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  test::write_file(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() + 200s);
  ASSERT_TRUE(eventually([&] { return !reripped().empty(); }));
  const Json row = reripped().front();
  EXPECT_EQ(row["kind"], "rerip");
  EXPECT_EQ(row["job_id"], "job4");
  EXPECT_EQ(row["in_place"], 1);
  const Json now = job("job4");
  for (const char* key : {"isi_parsed", "ink_total_ml"}) EXPECT_EQ(now[key], read[key]) << key;
}

// --- registry, ownership and lookups -------------------------------------------------------------

TEST(IsiSelfTouch, ToleranceKeysAndEviction) {
  test::TestApp ta;
  auto& app = ta.app();
  note_isi_touched(app, "/srv/Out/A.isi", 1000.0);
  EXPECT_TRUE(is_isi_self_touch(app, "/srv/Out/A.isi", 1002.0));
  EXPECT_TRUE(is_isi_self_touch(app, "/srv/Out/A.isi", 998.0));
  EXPECT_FALSE(is_isi_self_touch(app, "/srv/Out/A.isi", 1002.001));
  EXPECT_TRUE(is_isi_self_touch(app, "/srv//Out/./x/../A.isi", 1000.0));  // same key
  EXPECT_TRUE(is_isi_self_touch(app, "/srv/Out/A.isi", 1000.0));          // not consumed
  for (int i = 0; i < 999; ++i) note_isi_touched(app, "/p/" + std::to_string(i), 1.0);
  note_isi_touched(app, "/srv/Out/A.isi", 1000.0);  // re-registered: newest again
  note_isi_touched(app, "/p/first-gone", 1.0);
  EXPECT_FALSE(is_isi_self_touch(app, "/p/0", 1.0));
  EXPECT_TRUE(is_isi_self_touch(app, "/srv/Out/A.isi", 1000.0));
  EXPECT_EQ(name_patterns(""), std::make_pair(std::string("%%"), std::string("%%")));
  EXPECT_EQ(name_patterns("C:\\out\\Caf\u00e9.isi").second, "%Caf\\u00e9.isi%");
}

TEST(IsiOwnership, OwnedPathsAndPageLookups) {
  test::TestApp ta;
  auto& app = ta.app();
  db::init_db(app);
  auto conn = db::get_db(app);
  auto insert = [&](const std::string& id, const std::string& extra_cols, const std::vector<core::Value>& extra) {
    std::vector<core::Value> v = {id, util::now_local(), "f.pdf"};
    v.insert(v.end(), extra.begin(), extra.end());
    std::string cols = "id, timestamp, filename" + extra_cols;
    std::string qs = "?, ?, ?";
    for (size_t i = 0; i < extra.size(); ++i) qs += ", ?";
    conn.execute("INSERT INTO jobs (" + cols + ") VALUES (" + qs + ")", v);
  };
  insert("a", ", isi_path, isi_parsed", {"/out/One.isi", 1});
  insert("b", ", split_isi_paths, split_page_count", {"[\"/out/P\\u00e9ge_pg2.isi\"]", 2});
  insert("c", ", adopted, adopted_state, adopted_path", {1, "active", "/hmi/Active.isi"});
  insert("d", ", adopted, adopted_state, adopted_path", {1, "replaced", "/hmi/Replaced.isi"});
  db::ArtifactUpdate copy;
  copy.status = "copied";
  copy.actual_path = "/hmi/Copy.isi";
  db::db_update_artifact(app, "a", "hmi_copy", 1, copy);

  EXPECT_TRUE(isi_path_owned_by_job(app, "/out/One.isi"));
  EXPECT_TRUE(isi_path_owned_by_job(app, "/out//One.isi"));
  EXPECT_FALSE(isi_path_owned_by_job(app, "/other/One.isi"));
  EXPECT_TRUE(isi_path_owned_by_job(app, "/out/P\u00e9ge_pg2.isi"));
  EXPECT_TRUE(isi_path_owned_by_job(app, "/hmi/Copy.isi"));
  EXPECT_TRUE(isi_path_owned_by_job(app, "/hmi/Active.isi"));
  EXPECT_FALSE(isi_path_owned_by_job(app, "/hmi/Replaced.isi"));
  EXPECT_FALSE(isi_path_owned_by_job(app, "/out/On_.isi"));  // "_" pre-selects but does not match
  auto owned = isi_paths_owned_by_jobs(conn);
  EXPECT_EQ(owned.size(), 4u);

  // Single-page job row fallback, split pages never fall back.
  EXPECT_EQ(job_page_isi(app, "a", 0), "/out/One.isi");
  EXPECT_EQ(job_page_isi(app, "a", 2), "");
  EXPECT_EQ(job_page_isi(app, "b", 1), "");
  EXPECT_TRUE(is_onyx_rerip(app, "a", 1, "/out/Two.isi"));
  EXPECT_FALSE(is_onyx_rerip(app, "a", 1, "/out/./One.isi"));
  EXPECT_FALSE(is_onyx_rerip(app, "b", 1, "/out/Two.isi"));

  // Digests: stored first, else the printer copy.
  test::TempDir dir;
  const auto copy_file = test::write_file(dir / "copy.isi", "abc");
  db::ArtifactUpdate c2;
  c2.status = "copied";
  c2.actual_path = copy_file.string();
  db::db_update_artifact(app, "b", "hmi_copy", 2, c2);
  EXPECT_EQ(page_isi_hash(app, "b", 2), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  db::ArtifactUpdate isi;
  isi.status = "parsed";
  isi.actual_path = "/gone/x.isi";
  db::db_update_artifact(app, "b", "isi", 2, isi);
  set_page_isi_hash(app, "b", 2, "feed");
  EXPECT_EQ(page_isi_hash(app, "b", 2), "feed");
  EXPECT_EQ(page_owning_isi(app, "/gone/x.isi")->job_id, "b");
  EXPECT_EQ(page_owning_isi(app, "/gone/x.isi")->page_num, 2);
  EXPECT_FALSE(page_owning_isi(app, "/other/x.isi"));
  EXPECT_EQ(isi_sha256(app.files(), dir / "missing"), "");
  EXPECT_EQ(isi_sha256(app.files(), test::write_file(dir / "empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Token matches skip failed and removed jobs.
  insert("e", ", rip_token, status", {"tm12ab", "ok"});
  insert("f", ", rip_token, status", {"tmfail1", "failed"});
  EXPECT_EQ(match_by_rip_token(app, "A__TM12AB").job_id, "e");
  EXPECT_FALSE(match_by_rip_token(app, "A__tmfail1").job_id);
  EXPECT_FALSE(match_by_rip_token(app, "A__tm12a").job_id);
}

}  // namespace
}  // namespace tollmark::rip

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

TEST_F(IsiWatcherTest, HeldFileIsWarnedAboutThenHandledWhenReleased) {
  add_job("job4", "tmjob4abcd");
  auto w = start();
  const auto path = out_ / "Tag__tmjob4abcd-1.isi";
  // Another program opens the file first and holds it while it is written and after, until it is
  // told to let go (or 60 s have passed).
  const auto ready = ta_.base_dir() / "ready";
  const auto release = ta_.base_dir() / "release";
  const std::string cmd = "sh -c 'exec 3>>\"" + path.string() + "\"; touch \"" + ready.string() +
                          "\"; n=0; while [ ! -e \"" + release.string() + "\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done' &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  const uint64_t size = test::write_isi(path, ink_spec());
  const bool held = eventually([&] {
    auto a = artifact("job4", "isi");
    return a && (*a)["error"] == "held|Tag__tmjob4abcd-1.isi|" + std::to_string(size);
  });
  const Json parsed_while_held = job("job4")["isi_parsed"];
  test::write_file(release, "");
  ASSERT_TRUE(held);
  EXPECT_EQ(parsed_while_held, 0);
  // Once the other program lets go, the file is processed.
  ASSERT_TRUE(eventually([&] { return job("job4")["isi_parsed"] == 1; }));
}

// A ripped file that is there but cannot be opened (this user may not read it): its job's row and
// its diagnosis say that its ripped file cannot be read and why, while the watcher keeps trying;
// once it can be read it is processed.
TEST_F(IsiWatcherTest, AFileThatCannotBeOpenedIsToldOnItsJob) {
  add_job("job8", "tmjob8abcd");
  test::mark_setup_done(app());
  web::load_translations(app());
  ta_.start();
  ta_.faults().fail_opens_under(out_, EACCES);
  auto w = start();
  const auto path = out_ / "Tag__tmjob8abcd-1.isi";
  test::write_isi(path, ink_spec());
  ASSERT_TRUE(eventually([&] {
    auto a = artifact("job8", "isi");
    return a && (*a)["status"] == "unreadable";
  }));
  EXPECT_EQ((*artifact("job8", "isi"))["error"].get<std::string>().rfind("unreadable|Tag__tmjob8abcd-1.isi|", 0), 0u);
  const test::JsonReply row = test::call_json(ta_, "GET", "/api/jobs/job8");
  EXPECT_EQ(row.body["pipeline"]["state"], "isi_unreadable") << row.raw;
  EXPECT_EQ(row.body["pipeline"]["label"], "Its ripped file cannot be read") << row.raw;
  const test::JsonReply diagnosis = test::call_json(ta_, "GET", "/api/jobs/job8/diagnose");
  EXPECT_NE(diagnosis.raw.find("cannot be opened on this PC (Permission denied)"), std::string::npos) << diagnosis.raw;
  EXPECT_EQ(job("job8")["isi_parsed"], 0);
  ta_.faults().stop_failing();
  ASSERT_TRUE(eventually([&] { return job("job8")["isi_parsed"] == 1; }));
}

}  // namespace
}  // namespace tollmark::rip

namespace tollmark::rip {
namespace {

TEST_F(IsiWatcherTest, AwaitedFileAtStartIsRescuedAndMatchedByExpectedName) {
  add_job("job5", "");
  db::get_db(app()).execute("UPDATE jobs SET resolution = '360x720' WHERE id = 'job5'");
  db::ArtifactUpdate expected;
  expected.expected_name = "Shirt.isi";
  db::db_update_artifact(app(), "job5", "isi", 1, expected);
  const auto path = out_ / "Shirt-1.isi";
  test::write_isi(path, ink_spec());
  test::write_isi(out_ / "Known-1.isi", ink_spec());
  auto w = start();
  EXPECT_FALSE(w->has_seen("Shirt-1.isi"));  // queued as an arrival
  EXPECT_TRUE(w->has_seen("Known-1.isi"));
  ASSERT_TRUE(eventually([&] {
    auto a = artifact("job5", "isi");
    return a && (*a)["status"] == "parsed" && (*a)["actual_path"] == path.string();
  }));
  EXPECT_EQ(job("job5")["isi_parsed"], 1);
}

TEST_F(IsiWatcherTest, StoppedWatcherHandlesNoFurtherFile) {
  add_job("job6", "tmjob6abcd");
  auto w = start();
  w->stop();
  test::write_isi(out_ / "Late__tmjob6abcd-1.isi", ink_spec());
  ASSERT_TRUE(w->join_for(2.0));  // its thread has ended: nothing can handle the file any more
  EXPECT_EQ(job("job6")["isi_parsed"], 0);
  EXPECT_EQ(isi_watcher_status(app(), true), "off");
}

}  // namespace
}  // namespace tollmark::rip

namespace tollmark::rip {
namespace {

// A run stopped while its file was being copied into the printer folder leaves the page "found"
// with the file still in the output folder: the next start handles it again, so the job gets its
// header and ink figures instead of only a copy.
TEST_F(IsiWatcherTest, InterruptedFileOfATokenJobIsHandledAgainAtStart) {
  add_job("job7", "tmjob7abcd");
  const auto path = out_ / "Art__tmjob7abcd.isi";
  test::write_isi(path, ink_spec());
  db::ArtifactUpdate found;
  found.status = "found";
  found.actual_path = path.string();
  db::db_update_artifact(app(), "job7", "isi", 1, found);
  test::write_isi(out_ / "Art__tmjob7zzzz.isi", ink_spec());  // token of no job: stays known
  auto w = start();
  EXPECT_FALSE(w->has_seen("Art__tmjob7abcd.isi"));
  ASSERT_TRUE(eventually([&] {
    auto a = artifact("job7", "isi");
    return a && (*a)["status"] == "parsed";
  }));
  EXPECT_EQ(job("job7")["isi_parsed"], 1);
}

// A ripped file moved into its printer folder whose ink the database then refused (its disk was
// full): the records say "found", the source is gone, the copy is in the printer folder. The
// running watcher reads it once writes are taken again, not only at its next start.
TEST_F(IsiWatcherTest, AMovedFileWhoseInkWasNotWrittenIsReadWhileTheWatcherRuns) {
  add_job("job8", "tmjob8abcd");
  auto w = start();
  const fs::path printer = ta_.base_dir() / "printer";
  fs::create_directories(printer);
  const fs::path copy = printer / "Mugs998x750Art.isi";
  test::write_isi(copy, ink_spec());
  db::ArtifactUpdate found;
  found.status = "found";
  found.actual_path = (out_ / "Art__tmjob8abcd.isi").string();  // moved away
  found.meta = Json{{"moving_to", copy.string()}};
  db::db_update_artifact(app(), "job8", "isi", 1, found);
  db::ArtifactUpdate copied;
  copied.status = "copied";
  copied.actual_path = copy.string();
  db::db_update_artifact(app(), "job8", "hmi_copy", 1, copied);
  ASSERT_TRUE(eventually([&] {
    auto a = artifact("job8", "isi");
    return a && (*a)["status"] == "parsed";
  }));
  EXPECT_EQ(job("job8")["isi_parsed"], 1);
  EXPECT_GT(job("job8")["ink_total_ml"].get<double>(), 0.0);
  EXPECT_EQ(w->state(), "watching");
}

// Each commit of a match refused once by the database's disk (a write that did not happen: the
// database is locked, full or failing at that moment). Whichever commit it is, the file is tried
// again and the job ends with its ink; a refused ink write is never followed by a parsed record.
TEST(IsiWatcherDatabaseFaults, EveryCommitOfAMatchRefusedOnceEndsWithTheJobsInk) {
  const auto run = [](int fail_at_sync) {
    test::TestApp ta;
    db::init_db(ta.app());
    const fs::path out = ta.base_dir() / "rip_out";
    fs::create_directories(out);
    ta.app().settings.set("isi_output_folder", out.string());
    set_isi_watcher_timings(ta.app(), fast());
    {
      auto conn = db::get_db(ta.app());
      conn.execute("INSERT INTO jobs (id, timestamp, filename, rip_token, status) VALUES (?, ?, ?, ?, ?)",
                   {"job9", util::now_local(), "Art.pdf", "tmjob9abcd", "ok"});
    }
    start_isi_watcher(ta.app());
    auto w = current_isi_watcher(ta.app());
    EXPECT_TRUE(eventually([&] { return w->state() == "watching"; }));
    std::atomic<int> syncs{0};
    ta.faults().before_database_change([&](platform::DatabaseChange change) {
      if (change != platform::DatabaseChange::sync) return 0;
      return ++syncs == fail_at_sync ? EIO : 0;
    });
    test::write_isi(out / "Art__TMJOB9ABCD-1.isi", ink_spec());
    const auto parsed = [&] {
      auto conn = db::get_db(ta.app());
      auto a = conn.query_one("SELECT status FROM job_artifacts WHERE job_id = 'job9' AND role = 'isi'");
      return a && util::get_text(*a, "status") == "parsed";
    };
    EXPECT_TRUE(eventually(parsed)) << "commit " << fail_at_sync;
    const Json job = *db::db_get_job(ta.app(), "job9");
    EXPECT_EQ(job["isi_parsed"], 1) << "commit " << fail_at_sync;
    EXPECT_TRUE(job["ink_total_ml"].is_number() && job["ink_total_ml"].get<double>() > 0.0)
        << "commit " << fail_at_sync << ": " << job.dump();
    EXPECT_GE(syncs.load(), fail_at_sync) << "commit " << fail_at_sync << " was never met";
    const int made = syncs.load();
    ta.faults().before_database_change(nullptr);
    stop_isi_watcher(ta.app());
    return made;
  };
  // A match without a fault makes this many commits; each is refused in turn.
  const int commits = run(0);
  ASSERT_GT(commits, 2);
  for (int k = 1; k <= commits; ++k) run(k);
}

}  // namespace
}  // namespace tollmark::rip
