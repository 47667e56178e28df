#pragma once
// The PC's time zone for one test (TZ, as the C library reads it); the old one comes back at the end.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tollmark::test {

class TimeZoneForTest {
 public:
  explicit TimeZoneForTest(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZoneForTest() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TimeZoneForTest(const TimeZoneForTest&) = delete;
  TimeZoneForTest& operator=(const TimeZoneForTest&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tollmark::test
