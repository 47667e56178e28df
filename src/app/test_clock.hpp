#pragma once
// A clock that jumps, for tests of the whole program (the shop day): with the environment variable
// TOLLMARK_TEST_ONLY_CLOCK naming a control file, the program's clock runs the number of seconds
// that file holds ahead of the machine's (behind it when negative), read again every
// TEST_CLOCK_READ_EVERY_S; no file, or a text that is no number within TEST_CLOCK_SHIFT_MAX_S, is the
// machine's own time. Never in a shipped build: there the variable is ignored with a warning.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace tollmark::app {

inline constexpr const char* TEST_CLOCK_ENV = "TOLLMARK_TEST_ONLY_CLOCK";
inline constexpr double TEST_CLOCK_READ_EVERY_S = 0.05;
inline constexpr double TEST_CLOCK_SHIFT_MAX_S = 10.0 * 366 * 86400;  // ten years either way

// The thread that reads the control file; its end (the program's) puts the clock back.
class TestClock {
 public:
  explicit TestClock(std::filesystem::path control);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

 private:
  void run();
  std::filesystem::path control_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
  std::thread thread_;
};

// The test clock when the environment asks for one (and the build allows it), else nullptr.
std::unique_ptr<TestClock> start_test_clock();

}  // namespace tollmark::app
