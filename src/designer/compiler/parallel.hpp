#pragma once
// Work split over a few threads of the calling operation: indexes taken in turn, every thread
// joined before the call returns, the first failure passed on.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tollmark::designer {

// Calls body(i) for every i in [0, count) on up to `max_workers` threads (fewer when the machine
// or the count has fewer); `make_body()` gives each thread its own body, so state kept in it is
// per thread. After a failure no new index starts; the first failure is rethrown.
template <typename MakeBody>
void parallel_indexes(int count, int max_workers, MakeBody make_body) {
  const int hw = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int workers = std::max(1, std::min({max_workers, hw, count}));
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto run = [&] {
    try {
      auto body = make_body();
      for (int i = next++; i < count; i = next++) body(i);
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  if (workers == 1) {
    run();
  } else {
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (int i = 0; i < workers; ++i) threads.emplace_back(run);
    for (auto& t : threads) t.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tollmark::designer
