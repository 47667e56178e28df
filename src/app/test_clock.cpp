#include "app/test_clock.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/file_reads.hpp"
#include "platform/file_system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;
namespace {

constexpr size_t CLOCK_CONTROL_FILE_MAX_BYTES = 64;  // a number of seconds fits many times over

// The shift the control file asks for; 0 when it cannot be read or holds no number in bounds.
double read_shift(const fs::path& control) {
  platform::FileSystem& disk = *platform::local_file_system();
  const auto size = platform::file_size(disk, control);
  std::string text;
  if (!size || *size > CLOCK_CONTROL_FILE_MAX_BYTES || platform::read_whole_file(disk, control, text)) return 0;
  const auto shift = util::parse_double(util::trim(text));
  return shift && std::isfinite(*shift) && std::fabs(*shift) <= TEST_CLOCK_SHIFT_MAX_S ? *shift : 0;
}

}  // namespace

TestClock::TestClock(fs::path control) : control_(std::move(control)) {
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
  util::shift_clock_for_tests(0);
}

void TestClock::run() {
  double told = 0;
  std::unique_lock lk(mu_);
  while (!cv_.wait_for(lk, std::chrono::duration<double>(TEST_CLOCK_READ_EVERY_S), [this] { return ending_; })) {
    lk.unlock();
    const double shift = read_shift(control_);
    util::shift_clock_for_tests(shift);
    if (shift != told) log::warning("Test-only clock: the program's clock is now " + std::to_string(shift) + " s from this machine's");
    told = shift;
    lk.lock();
  }
}

std::unique_ptr<TestClock> start_test_clock() {
  const char* control = std::getenv(TEST_CLOCK_ENV);
  if (!control || !*control) return nullptr;
  if (TOLLMARK_SHIPPED_BUILD != 0) {
    log::warning(std::string(TEST_CLOCK_ENV) + " is for tests only and is ignored in this build");
    return nullptr;
  }
  log::warning(std::string("Test-only clock: the program's clock moves as ") + control + " says");
  return std::make_unique<TestClock>(fs::path(control));
}

}  // namespace tollmark::app
