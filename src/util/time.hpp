#pragma once
// Time texts used by the program: local "%Y-%m-%d %H:%M:%S" in job tables, settings and logs,
// UTC ISO-8601 with a trailing Z in payloads, and compact stamps for file names. Safe from any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::util {

constexpr const char* LOCAL_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

double now_epoch();                                     // seconds since the epoch, with fraction
// Seconds of the steady clock (from an arbitrary start): for the ages of the program's own waits,
// which a jump of the PC's clock must not move.
double steady_seconds();
// Sets the program's clock (what now_epoch() and every time text of it tell) `seconds` ahead of the
// machine's (behind it when negative; 0 puts it back): for tests of the whole program only, a clock
// that jumps (app/test_clock.hpp).
void shift_clock_for_tests(double seconds);
std::string format_local(double epoch, const char* fmt = LOCAL_TIME_FORMAT);
std::string now_local(const char* fmt = LOCAL_TIME_FORMAT);
std::string now_utc_iso(bool microseconds = false);     // "2026-01-02T03:04:05Z" or with ".123456"
std::string format_utc_iso(double epoch);               // "2026-01-02T03:04:05Z", the second the epoch falls in
std::string file_stamp();                               // "%Y%m%d-%H%M%S", local time
// Parses a local "%Y-%m-%d %H:%M:%S" text (a "T" separator and fractional seconds accepted) into epoch seconds.
std::optional<double> parse_local(std::string_view text);

}  // namespace tollmark::util
