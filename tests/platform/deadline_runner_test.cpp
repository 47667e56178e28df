#include "platform/deadline_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"

namespace tollmark::platform {
namespace {

using test::eventually;

TEST(DeadlineRunner, ResultsErrorsAndTimeOuts) {
  DeadlineRunner runner(4);
  EXPECT_EQ(runner.run([] { return 7; }, 5.0), 7);
  EXPECT_THROW(runner.run([]() -> int { throw std::runtime_error("share gone"); }, 5.0), std::runtime_error);
  std::atomic<bool> release{false};
  DeadlineRunner::Failure why = DeadlineRunner::Failure::stopped;
  EXPECT_FALSE(runner.run([&] { return eventually([&] { return release.load(); }); }, 0.05, &why));
  EXPECT_EQ(why, DeadlineRunner::Failure::late);
  release = true;
  EXPECT_TRUE(eventually([&] { return runner.busy() == 0; }));
}

TEST(DeadlineRunner, CallsThatHungKeepTheirThreadsAndLaterCallsTimeOut) {
  DeadlineRunner runner(2);
  std::atomic<bool> release{false};
  std::atomic<int> hung{0};
  auto hang = [&] {
    ++hung;
    return eventually([&] { return release.load(); }, 30.0);
  };
  // Two calls on a dead share: their callers give up, their threads stay.
  EXPECT_FALSE(runner.run(hang, 0.05));
  EXPECT_FALSE(runner.run(hang, 0.05));
  ASSERT_TRUE(eventually([&] { return hung == 2; }));
  EXPECT_EQ(runner.busy(), 2u);

  // No third thread is started: the call fails at its deadline, not run.
  std::atomic<bool> ran{false};
  DeadlineRunner::Failure why = DeadlineRunner::Failure::stopped;
  EXPECT_FALSE(runner.run([&] { return ran = true; }, 0.05, &why));
  EXPECT_EQ(why, DeadlineRunner::Failure::no_thread);
  EXPECT_FALSE(ran);

  release = true;
  ASSERT_TRUE(eventually([&] { return runner.busy() == 0; }));
  EXPECT_EQ(runner.run([] { return 1; }, 5.0), 1);
}

// A stop ends the wait of a call in flight at once and refuses later calls; the runner's end
// waits for the call still running, whose thread was never left to itself.
TEST(DeadlineRunner, AStopEndsEveryWaitAndTheEndJoinsTheThreads) {
  std::atomic<bool> release{false}, finished{false};
  {
    DeadlineRunner runner(2);
    DeadlineRunner::Failure why = DeadlineRunner::Failure::late;
    std::thread stopper([&] {
      ASSERT_TRUE(eventually([&] { return runner.busy() == 1; }));
      runner.stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto r = runner.run(
        [&] {
          eventually([&] { return release.load(); }, 30.0);
          finished = true;
          return 1;
        },
        60.0, &why);
    stopper.join();
    EXPECT_FALSE(r);
    EXPECT_EQ(why, DeadlineRunner::Failure::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_FALSE(runner.run([] { return 2; }, 5.0, &why));
    EXPECT_EQ(why, DeadlineRunner::Failure::stopped);
    release = true;
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tollmark::platform
