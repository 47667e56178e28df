/*
 * Reads the clocks and turns epoch seconds into local or UTC text and local text back into epoch
 * seconds. Wall-clock texts of the present go through now_epoch(), so one atomic shift moves them
 * all together, while steady_seconds() does not see it. The formatters work on whole seconds, and
 * now_utc_iso() adds the fraction itself.
 */
#include "util/time.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "util/text.hpp"

namespace tollmark::util {

namespace {
// Seconds added to the system clock. Relaxed order is enough because no other data is published
// through it.
std::atomic<double> g_clock_shift{0};
}

double now_epoch() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() + g_clock_shift.load(std::memory_order_relaxed);
}

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void shift_clock_for_tests(double seconds) { g_clock_shift.store(seconds, std::memory_order_relaxed); }

std::string format_local(double epoch, const char* fmt) {
  // Floor rather than a plain cast, which cuts towards zero: -0.5 belongs to second -1, not to
  // second 0.
  time_t t = static_cast<time_t>(std::floor(epoch));
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[128];
  size_t n = strftime(buf, sizeof buf, fmt, &tmv);
  return std::string(buf, n);
}

std::string now_local(const char* fmt) { return format_local(now_epoch(), fmt); }

namespace {

std::string utc_seconds(double epoch) {
  time_t t = static_cast<time_t>(std::floor(epoch));
  struct tm tmv {};
  gmtime_r(&t, &tmv);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv);
  return std::string(buf, n);
}

}  // namespace

std::string now_utc_iso(bool microseconds) {
  double now = now_epoch();
  std::string out = utc_seconds(now);
  if (microseconds) {
    // The clock is read once, so the fraction belongs to the second already written. It is cut,
    // not rounded, and so stays below 1000000 and within six digits.
    long us = static_cast<long>((now - std::floor(now)) * 1e6);
    char frac[16];
    snprintf(frac, sizeof frac, ".%06ld", us);
    out += frac;
  }
  return out + "Z";
}

std::string format_utc_iso(double epoch) { return utc_seconds(epoch) + "Z"; }

std::string file_stamp() { return now_local("%Y%m%d-%H%M%S"); }

std::optional<double> parse_local(std::string_view text) {
  std::string s = trim(text);
  // "2026-01-02 03:04:05" has 19 characters, so the fixed positions below all exist.
  if (s.size() < 19) return std::nullopt;
  struct tm tmv {};
  auto num = [&](size_t pos, size_t len) { return parse_int(std::string_view(s).substr(pos, len)); };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  tmv.tm_year = static_cast<int>(*y) - 1900;
  tmv.tm_mon = static_cast<int>(*mo) - 1;
  tmv.tm_mday = static_cast<int>(*d);
  tmv.tm_hour = static_cast<int>(*h);
  tmv.tm_min = static_cast<int>(*mi);
  tmv.tm_sec = static_cast<int>(*se);
  // Lets mktime work out whether daylight saving time applies on that date; 0 would read a summer
  // time as standard time.
  tmv.tm_isdst = -1;
  double frac = 0;
  if (s.size() > 19) {
    if (s[19] != '.') return std::nullopt;
    // The remainder starts with its point, so ".25" is parsed as "0.25". A trailing zone letter
    // makes the parse fail.
    auto f = parse_double("0" + s.substr(19));
    if (!f) return std::nullopt;
    frac = *f;
  }
  time_t t = mktime(&tmv);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<double>(t) + frac;
}

}  // namespace tollmark::util
