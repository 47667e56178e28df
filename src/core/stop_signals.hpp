#pragma once
// The thread that takes the stop signals. SIGTERM, SIGINT and SIGUSR2 are blocked in every thread
// (run_main blocks them before any thread starts); this one waits for them. SIGUSR2 is our own
// wake-up: stop() sends it and joins, and the destructor calls stop(), so that every way out of the
// serving scope, an exception included, ends the thread.
#include <functional>
#include <thread>

namespace tollmark::core {

class StopSignalThread {
 public:
  // Starts the thread; `on_signal` runs on it with SIGTERM or SIGINT when one arrives.
  explicit StopSignalThread(std::function<void(int)> on_signal);
  ~StopSignalThread();
  StopSignalThread(const StopSignalThread&) = delete;
  StopSignalThread& operator=(const StopSignalThread&) = delete;

  // Wakes the thread unless a signal already did, and waits for it. Once; later calls do nothing.
  void stop();

 private:
  std::thread thread_;
};

}  // namespace tollmark::core
