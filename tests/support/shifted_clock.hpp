#pragma once
// The program's clock `seconds` from this machine's for one test (util::shift_clock_for_tests), put
// back to the machine's at the end, however the test ends.
#include "util/time.hpp"

namespace tollmark::test {

class ShiftedClock {
 public:
  explicit ShiftedClock(double seconds = 0) { util::shift_clock_for_tests(seconds); }
  ~ShiftedClock() { util::shift_clock_for_tests(0); }
  ShiftedClock(const ShiftedClock&) = delete;
  ShiftedClock& operator=(const ShiftedClock&) = delete;
};

}  // namespace tollmark::test
