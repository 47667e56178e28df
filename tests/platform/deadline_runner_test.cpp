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

// A stop ends the wait of a call in flight at once and refuses later calls; the runner's end does
// not wait for a call that still hangs: that call goes on to its own end, touching nothing of the
// runner that is gone.
TEST(DeadlineRunner, AStopEndsEveryWaitAndTheEndLeavesAHungCallBehind) {
  struct Hang {
    std::atomic<bool> release{false}, finished{false};
  };
  auto hang = std::make_shared<Hang>();
  auto runner = std::make_unique<DeadlineRunner>(2);
  DeadlineRunner::Failure why = DeadlineRunner::Failure::late;
  std::thread stopper([&] {
    ASSERT_TRUE(eventually([&] { return runner->busy() == 1; }));
    runner->stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = runner->run(
      [hang] {
        eventually([&] { return hang->release.load(); }, 60.0);
        hang->finished = true;
        return 1;
      },
      60.0, &why);
  stopper.join();
  EXPECT_FALSE(r);
  EXPECT_EQ(why, DeadlineRunner::Failure::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_FALSE(runner->run([] { return 2; }, 5.0, &why));
  EXPECT_EQ(why, DeadlineRunner::Failure::stopped);
  // A call that returned before the end is joined; the hung one is left to itself.
  runner.reset();
  EXPECT_FALSE(hang->finished) << "the runner's end waited for the hung call";
  hang->release = true;
  EXPECT_TRUE(eventually([&] { return hang->finished.load(); }));
}

}  // namespace
}  // namespace tollmark::platform
