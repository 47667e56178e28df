// The reader-writer locks: readers hold the mutex together, a writer holds it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "util/mutex.hpp"

namespace tollmark::util {
namespace {

constexpr auto DEADLINE = std::chrono::seconds(60);

struct Guarded {
  SharedMutex mu;
  int value TM_GUARDED_BY(mu) = 0;
};

TEST(SharedMutex, ReadersHoldItTogetherAndAWriterAlone) {
  Guarded g;
  std::promise<void> held;
  auto taken = held.get_future();
  std::thread second;
  {
    ReaderMutexLock first(g.mu);
    second = std::thread([&] {
      ReaderMutexLock lock(g.mu);
      held.set_value();
    });
    EXPECT_EQ(taken.wait_for(DEADLINE), std::future_status::ready) << "a second reader waited for the first";
  }
  second.join();
  std::promise<int> seen;
  std::thread reader;
  {
    WriterMutexLock writer(g.mu);
    g.value = 1;
    reader = std::thread([&] {
      ReaderMutexLock lock(g.mu);
      seen.set_value(g.value);
    });
    g.value = 2;  // the reader is still waiting: it sees this value or none
  }
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(DEADLINE), std::future_status::ready);
  EXPECT_EQ(f.get(), 2);
  reader.join();
}

}  // namespace
}  // namespace tollmark::util
