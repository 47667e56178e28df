/*
 * Runs calls through run_with_deadline on small DeadlineSlots pools and checks what the caller
 * gets: the value, the callee's exception, or an empty result once the deadline has passed. A call
 * that timed out goes on running and holds its slot until it returns. So each test that hangs a
 * call raises its release flag and waits for in_use() to reach zero before the locals captured by
 * reference go away.
 */
#include "net/deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace tollmark::net {
namespace {

using test::eventually;

TEST(RunWithDeadline, ResultsErrorsAndTimeOuts) {
  DeadlineSlots slots(4);
  EXPECT_EQ(run_with_deadline([] { return 7; }, 5.0, slots), 7);
  EXPECT_THROW(run_with_deadline([]() -> int { throw std::runtime_error("share gone"); }, 5.0, slots),
               std::runtime_error);
  std::atomic<bool> release{false};
  EXPECT_FALSE(run_with_deadline([&] { return eventually([&] { return release.load(); }); }, 0.05, slots));
  release = true;
  EXPECT_TRUE(eventually([&] { return slots.in_use() == 0; }));
}

TEST(RunWithDeadline, CallsThatHungKeepTheirSlotsAndLaterCallsTimeOut) {
  DeadlineSlots slots(2);
  std::atomic<bool> release{false};
  std::atomic<int> hung{0};
  auto hang = [&] {
    ++hung;
    return eventually([&] { return release.load(); }, 30.0);
  };
  // Two calls on a dead share: their callers give up, their threads stay.
  EXPECT_FALSE(run_with_deadline(hang, 0.05, slots));
  EXPECT_FALSE(run_with_deadline(hang, 0.05, slots));
  // Both callers may have given up before their threads got going, so the count is awaited, not
  // read once.
  ASSERT_TRUE(eventually([&] { return hung == 2; }));
  EXPECT_EQ(slots.in_use(), 2u);

  // No third thread is started: the call fails as a timed-out call would.
  std::atomic<bool> ran{false};
  EXPECT_FALSE(run_with_deadline([&] { return ran = true; }, 0.05, slots));
  EXPECT_FALSE(ran);

  release = true;
  ASSERT_TRUE(eventually([&] { return slots.in_use() == 0; }));
  EXPECT_EQ(run_with_deadline([] { return 1; }, 5.0, slots), 1);
}

}  // namespace
}  // namespace tollmark::net
