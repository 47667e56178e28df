// The designer job runner through its route: states, progress, errors, order and pruning of the
// job table, and the small file helpers the job functions share.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../designer_fixture.hpp"
#include "designer/place/job_runner.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/memory_file_system.hpp"
#include "util/files.hpp"

namespace tollmark::test {
namespace {

using designer::JobProgress;
using designer::PlaceError;


// Submits job functions straight to the runner and watches them through the HTTP route, as a
// client would poll them. Promises and shared futures hold a job at a chosen point, so queued and
// running states can be seen without relying on timing. Many job functions refer to locals of the
// test, so a test has to see its jobs finished before those locals go. The helpers at the end are
// tested without the server, on a file system in memory.
class JobRunnerTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    start();
  }
  JsonReply job(const std::string& id) { return call("GET", "/api/designer/jobs/" + id); }
  // Polls every 5 ms for up to 20 seconds and returns the last body seen, even after a timeout,
  // which is recorded as a failure without ending the test. A job that ends in a state not listed
  // uses up the whole wait, which is why callers that only need the end list both done and failed.
  Json wait_state(const std::string& id, std::initializer_list<const char*> states) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Json last;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = job(id);
      last = r.body;
      if (r.status == 200)
        for (const char* s : states)
          if (last.value("state", "") == s) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "job " << id << " never reached the state; last " << last.dump();
    return last;
  }
  std::string submit(designer::JobFunction fn, const std::string& kind = "place") {
    return designer::place_submit(app(), kind, std::move(fn));
  }
};

TEST_F(JobRunnerTest, MalformedAndUnknownIdsAreNotFound) {
  const std::string real = submit([](const JobProgress&) { return Json{{"ok", true}}; });
  wait_state(real, {"done"});
  std::string upper = real;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made of digits alone has no letter to raise, so one is put in to make sure this entry
  // differs from the real id.
  if (upper == real) upper[0] = 'A';
  // One character short, one too long, upper case, well formed but unknown, and letters outside
  // hex: the answer is the same for each, so a caller cannot tell a malformed id from an unknown
  // one.
  for (const std::string& id : {real.substr(1), real + "0", upper, std::string(32, 'a'), std::string(31, 'g') + "0"}) {
    auto r = job(id);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.body.value("code", ""), "job_not_found") << r.raw;
  }
  // Behind the gate while the designer is off.
  app().settings.set("dev_features", Json::array());
  EXPECT_EQ(job(real).status, 404);
}

TEST_F(JobRunnerTest, StatesProgressAndResultOfOneJob) {
  std::promise<void> go, reported;
  auto go_f = go.get_future().share();
  std::promise<void> blocker_go;
  auto blocker_f = blocker_go.get_future().share();
  // A first job holds the worker so that the second can be seen queued.
  const std::string first = submit([blocker_f](const JobProgress&) {
    blocker_f.wait();
    return Json(nullptr);
  });
  const std::string id = submit([&, go_f](const JobProgress& progress) {
    progress(1.5);
    progress(-0.2);
    progress(0.33333);
    reported.set_value();
    go_f.wait();
    return Json{{"layer", "l1"}};
  });
  // Once the first job is running it stays there until blocker_go is set, so the second cannot
  // leave the queue before it is read.
  wait_state(first, {"running"});
  auto fresh = job(id);
  ASSERT_EQ(fresh.status, 200);
  // The whole body is compared, so error and result have to be present as null before the job has
  // run, and no further field may appear.
  EXPECT_EQ(fresh.body, Json::parse(R"({"error":null,"id":")" + id +
                                    R"(","kind":"place","progress":0.0,"result":null,"state":"queued"})"));
  blocker_go.set_value();
  // The state turns to running before the function has reported anything, so the test waits for
  // the last report before it reads the progress.
  reported.get_future().wait();
  auto running = wait_state(id, {"running"});
  // The latest report stands, even after a higher one, and is kept to three decimals: 0.33333
  // reads as 0.333. The values outside 0 to 1 before it must not fail the job.
  EXPECT_DOUBLE_EQ(running["progress"].get<double>(), 0.333);
  go.set_value();
  auto done = wait_state(id, {"done", "failed"});
  EXPECT_EQ(done["state"], "done");
  // The job never reported 1.0 as its last value; finishing sets it.
  EXPECT_EQ(done["progress"].get<double>(), 1.0);
  EXPECT_EQ(done["result"], (Json{{"layer", "l1"}}));
  EXPECT_TRUE(done["error"].is_null());
}

TEST_F(JobRunnerTest, FailuresGiveTheirErrorRecordsAndTheWorkerGoesOn) {
  LogCapture log;
  // An empty limit or field is left out of the record just like a missing one. An exception other
  // than PlaceError gives only the code failed, so its text does not reach the client.
  struct Case {
    const char* name;
    std::function<Json(const JobProgress&)> fn;
    Json error;
  } cases[] = {
      {"limit", [](const JobProgress& p) -> Json { p(0.5); throw PlaceError("too_large", "200 MP"); },
       Json{{"code", "too_large"}, {"limit", "200 MP"}}},
      {"field", [](const JobProgress&) -> Json { throw PlaceError("not_found", std::nullopt, "layer"); },
       Json{{"code", "not_found"}, {"field", "layer"}}},
      {"empty limit", [](const JobProgress&) -> Json { throw PlaceError("unreadable", "", ""); },
       Json{{"code", "unreadable"}}},
      {"other failure", [](const JobProgress&) -> Json { throw std::runtime_error("disk on fire"); },
       Json{{"code", "failed"}}},
  };
  std::vector<std::string> ids;
  for (auto& c : cases) ids.push_back(submit(c.fn));
  // Queued behind four failing jobs, this one finishes only if the worker survives every
  // exception.
  const std::string after = submit([](const JobProgress&) { return Json{{"n", 1}}; });
  for (size_t i = 0; i < ids.size(); ++i) {
    auto r = wait_state(ids[i], {"done", "failed"});
    EXPECT_EQ(r["state"], "failed") << cases[i].name;
    EXPECT_EQ(r["error"], cases[i].error) << cases[i].name;
    EXPECT_TRUE(r["result"].is_null()) << cases[i].name;
  }
  EXPECT_EQ(wait_state(ids[0], {"failed"})["progress"].get<double>(), 0.5);  // kept as reported
  EXPECT_EQ(wait_state(after, {"done", "failed"})["state"], "done");
  // The two counts together show that only the unexpected exception is logged as a failure; the
  // three PlaceErrors are ordinary answers and add no such line.
  EXPECT_EQ(log.count("Designer place job failed: disk on fire"), 1) << log.text();
  EXPECT_EQ(log.count("job failed"), 1) << log.text();
}

TEST_F(JobRunnerTest, JobsRunOneAtATimeInSubmissionOrderOnTheDesignerWorker) {
  std::mutex mu;
  std::vector<int> order;
  int inside = 0, most = 0;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(submit([&, i](const JobProgress&) {
      {
        std::lock_guard lk(mu);
        // Counted on entry under the lock, so most would reach 2 if two jobs ever overlapped; the
        // yield below gives another thread the chance to get in.
        most = std::max(most, ++inside);
        order.push_back(i);
      }
      // Linux thread names hold at most 15 characters and a terminator, and designer-worker is
      // exactly 15, so a longer name would not fit.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::this_thread::yield();
      {
        std::lock_guard lk(mu);
        --inside;
      }
      return Json(name);
    }));
  // Waiting for every job comes first, since order and most are read below without the lock.
  for (auto& id : ids) EXPECT_EQ(wait_state(id, {"done"})["result"], "designer-worker");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(most, 1);
}

TEST_F(JobRunnerTest, PruningDropsOnlyFinishedJobsOldestFirst) {
  auto jobs = app().service<designer::DesignerJobs>();
  std::promise<void> release;
  auto release_f = release.get_future().share();
  const std::string held = submit([release_f](const JobProgress&) {
    release_f.wait();
    return Json(nullptr);
  });
  std::vector<std::string> ids;
  for (size_t i = 0; i < designer::PLACE_JOBS_KEPT; ++i) ids.push_back(submit([](const JobProgress&) { return Json(1); }));
  // The running job at the front holds every removal back.
  EXPECT_EQ(jobs->size(), designer::PLACE_JOBS_KEPT + 1);
  release.set_value();
  for (auto& id : ids) wait_state(id, {"done"});
  const std::string next = submit([](const JobProgress&) { return Json(2); });
  wait_state(next, {"done"});
  // In all PLACE_JOBS_KEPT + 2 jobs were submitted, so the two oldest have to go: the held one and
  // ids[0]. ids[1] is the oldest that stays.
  EXPECT_EQ(jobs->size(), designer::PLACE_JOBS_KEPT);
  EXPECT_EQ(job(held).status, 404);
  EXPECT_EQ(job(ids[0]).status, 404);
  EXPECT_EQ(job(ids[1]).status, 200);
}

TEST(PlaceHelpers, HexIdsReadJsonAndWriteJson) {
  EXPECT_TRUE(designer::place_hex_id(std::string(32, 'f')));
  EXPECT_FALSE(designer::place_hex_id(std::string(31, 'a') + "g"));
  EXPECT_FALSE(designer::place_hex_id(std::string(32, 'A')));
  EXPECT_FALSE(designer::place_hex_id(""));
  const auto disk = std::make_shared<MemoryFileSystem>();
  const std::filesystem::path dir = "/design";
  ASSERT_FALSE(platform::make_folders(*disk, dir));
  struct Case {
    const char* name;
    std::string text;
    bool object;
  } cases[] = {
      {"object", R"({"a": 1})", true},
      {"array", "[1]", false},
      {"bom", "\xEF\xBB\xBF{}", false},
      {"not utf-8", "{\"a\": \"\xFF\"}", false},
      {"broken", "{", false},
  };
  // Writes go through this wrapper and reads go to the disk beneath it, so the content has to
  // arrive there for the object case to pass.
  FaultyFileSystem files(disk);
  for (auto& c : cases) {
    auto p = dir / "f.json";
    ASSERT_TRUE(platform::write_file_atomic(files, p, c.text).ok());
    // Only a JSON object counts. A valid array, a byte order mark or bytes that are not UTF-8 give
    // no value, and neither does a missing file; none of them throws.
    EXPECT_EQ(designer::place_read_json(*disk, p).has_value(), c.object) << c.name;
  }
  EXPECT_FALSE(designer::place_read_json(*disk, dir / "missing.json"));
  const std::string iso = designer::place_now_iso();
  // Whole seconds in UTC, as in 2026-01-01T08:00:00Z: 20 characters.
  EXPECT_EQ(iso.size(), 20u);
  EXPECT_EQ(iso.back(), 'Z');
}

}  // namespace
}  // namespace tollmark::test
