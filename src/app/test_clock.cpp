/*
 * Keeps the process-wide clock shift in step with a control file. The constructor applies the
 * shift and starts a thread that reads it again until the destructor wakes and joins it; mu_
 * guards only ending_.
 */
#include "app/test_clock.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include "app/test_only_control.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;
namespace {

// The shift the control file asks for; 0 when it cannot be read or holds no number in bounds.
double read_shift(const fs::path& control) {
  const auto shift = util::parse_double(util::trim(read_control_file(control)));
  // "3600" and a line end gives 3600; "nan" or a number beyond the limit gives 0.
  return shift && std::isfinite(*shift) && std::fabs(*shift) <= TEST_CLOCK_SHIFT_MAX_S ? *shift : 0;
}

}  // namespace

TestClock::TestClock(fs::path control) : control_(std::move(control)) {
  // Applied before the thread starts, so the shift already holds when the constructor returns.
  util::shift_clock_for_tests(read_shift(control_));
  thread_ = std::thread([this] { run(); });
}

TestClock::~TestClock() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
  // Only after the join, or the thread could set its shift again.
  util::shift_clock_for_tests(0);
}

void TestClock::run() {
  double told = 0;
  std::unique_lock lk(mu_);
  while (!cv_.wait_for(lk, std::chrono::duration<double>(TEST_CLOCK_READ_EVERY_S), [this] { return ending_; })) {
    // The destructor can set ending_ during the read; the next wait checks it first.
    lk.unlock();
    const double shift = read_shift(control_);
    util::shift_clock_for_tests(shift);
    if (shift != told) log::warning("Test-only clock: the program's clock is now " + std::to_string(shift) + " s from this machine's");
    told = shift;
    lk.lock();
  }
}

std::unique_ptr<TestClock> start_test_clock() {
  const auto control = test_only_control(TEST_CLOCK_ENV);
  if (!control) return nullptr;
  log::warning("Test-only clock: the program's clock moves as " + control->string() + " says");
  return std::make_unique<TestClock>(*control);
}

}  // namespace tollmark::app
