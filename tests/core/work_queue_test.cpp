#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/work_queue.hpp"
#include "core/worker.hpp"
#include "support/eventually.hpp"

namespace tollmark::core {
namespace {

using namespace std::chrono_literals;

// A one-shot event that a test can wait on with a bound, so a fault fails instead of hanging.
struct Event {
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  void set() { p.set_value(); }
  bool wait() const { return f.wait_for(10s) == std::future_status::ready; }
};

TEST(KeyedWorkQueue, TwoWorkersRunTwoKeysAtOnce) {
  WorkerSet workers;
  KeyedWorkQueue q(workers, "build", 2);
  Event a_started, b_started, a_done, b_done;
  // Each job waits for the other to have started: only two workers running at once finish both.
  ASSERT_TRUE(q.submit("a", [&] {
    a_started.set();
    ASSERT_TRUE(b_started.wait());
    a_done.set();
  }));
  ASSERT_TRUE(q.submit("b", [&] {
    b_started.set();
    ASSERT_TRUE(a_started.wait());
    b_done.set();
  }));
  EXPECT_TRUE(a_done.wait());
  EXPECT_TRUE(b_done.wait());
  EXPECT_TRUE(test::eventually([&] { return !q.busy("a") && !q.busy("b"); }));
}

TEST(KeyedWorkQueue, OneJobPerKeyUntilItEnds) {
  WorkerSet workers;
  KeyedWorkQueue q(workers, "build", 2);
  Event started, release, done;
  std::atomic<int> runs{0};
  ASSERT_TRUE(q.submit("k", [&] {
    ++runs;
    started.set();
    ASSERT_TRUE(release.wait());
    done.set();
  }));
  ASSERT_TRUE(started.wait());
  EXPECT_TRUE(q.busy("k"));
  EXPECT_FALSE(q.submit("k", [&] { ++runs; })) << "running: not queued again";
  EXPECT_TRUE(q.submit("other", [] {}));
  release.set();
  ASSERT_TRUE(done.wait());
  ASSERT_TRUE(test::eventually([&] { return !q.busy("k"); }));
  Event again;
  EXPECT_TRUE(q.submit("k", [&] {
    ++runs;
    again.set();
  }));
  EXPECT_TRUE(again.wait());
  EXPECT_EQ(runs.load(), 2);
}

TEST(KeyedWorkQueue, AFailingJobIsReportedAndTheWorkerGoesOn) {
  std::mutex mu;
  std::vector<std::string> reported;
  set_thread_exception_hook([&](const std::string& thread, const std::string& what) {
    std::lock_guard lk(mu);
    reported.push_back(thread + ": " + what);
  });
  {
    WorkerSet workers;
    KeyedWorkQueue q(workers, "build", 1);
    Event next;
    ASSERT_TRUE(q.submit("bad", [] { throw std::runtime_error("broken page"); }));
    ASSERT_TRUE(q.submit("good", [&] { next.set(); }));
    EXPECT_TRUE(next.wait());
  }
  set_thread_exception_hook(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "build-1: broken page");
}

TEST(KeyedWorkQueue, StopDropsQueuedJobsAndRefusesNewOnes) {
  WorkerSet workers;
  KeyedWorkQueue q(workers, "build", 1);
  Event started, release;
  std::atomic<bool> late_ran{false};
  ASSERT_TRUE(q.submit("first", [&] {
    started.set();
    ASSERT_TRUE(release.wait());
  }));
  ASSERT_TRUE(started.wait());
  ASSERT_TRUE(q.submit("queued", [&] { late_ran = true; }));
  EXPECT_EQ(q.queued(), 1u);
  std::thread releaser([&] {
    // Lets the running job end once stop() has begun waiting for it.
    test::eventually([&] { return q.stopping(); });
    release.set();
  });
  q.stop();
  releaser.join();
  EXPECT_FALSE(late_ran.load());
  EXPECT_FALSE(q.busy("queued"));
  EXPECT_FALSE(q.submit("after", [] {}));
}

TEST(KeyedWorkQueue, StoppingTheAppsWorkersWakesIdleQueueWorkers) {
  WorkerSet workers;
  KeyedWorkQueue q(workers, "build", 2);
  auto stopped = std::async(std::launch::async, [&] { workers.stop_all(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(q.stopping());
  EXPECT_FALSE(q.submit("k", [] {}));
}

// Queues are made on first use, so a worker may be started on one thread while another stops the
// set and joins every worker it holds: each is joined or left to its owner, never half-assigned.
TEST(WorkerSet, WorkersStartedWhileAnotherThreadStopsTheSet) {
  WorkerSet workers;
  Event first;
  std::thread spawner([&] {
    for (int i = 0; i < 200; ++i) {
      workers.spawn("late", [](Worker& self) { self.wait_for(10); });
      if (i == 0) first.set();
    }
  });
  ASSERT_TRUE(first.wait());
  for (int i = 0; i < 200; ++i) workers.stop_all();
  spawner.join();
  auto stopped = std::async(std::launch::async, [&] { workers.stop_all(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  for (const auto& w : workers.snapshot()) EXPECT_FALSE(w->running()) << w->name();
}

TEST(Worker, TheStopHookRunsForTheFirstStopOnly) {
  // A service's hook wakes its worker once; the App's worker set asks again after the service went.
  int woken = 0;
  {
    WorkerSet workers;
    auto w = workers.add("hooked", [](Worker& self) {
      while (self.wait_for(10)) {
      }
    });
    w->set_stop_hook([&woken] { ++woken; });
    w->start();
    w->stop();
    EXPECT_EQ(woken, 1);
  }
  EXPECT_EQ(woken, 1);
}

TEST(KeyedLocks, OneHolderPerKeyAndForgottenWhenUnused) {
  KeyedLocks locks;
  {
    auto held = locks.lock("a.pdf");
    EXPECT_EQ(locks.size(), 1u);
    EXPECT_FALSE(locks.try_lock("a.pdf").has_value());
    EXPECT_EQ(locks.size(), 1u) << "a failed try leaves no waiter behind";
    auto other = locks.try_lock("b.pdf");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(locks.size(), 2u);

    // A waiter blocks until the holder lets go, and keeps the key while it waits.
    Event waiting, got;
    std::thread waiter([&] {
      waiting.set();
      auto g = locks.lock("a.pdf");
      got.set();
    });
    ASSERT_TRUE(waiting.wait());
    other->release();
    EXPECT_EQ(locks.size(), 1u);
    EXPECT_NE(got.f.wait_for(0s), std::future_status::ready);
    held.release();
    EXPECT_TRUE(got.wait());
    waiter.join();
  }
  EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
}  // namespace tollmark::core
