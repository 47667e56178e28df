#pragma once
// The peak resident size of the benchmark process so far.
#include <sys/resource.h>

namespace tollmark::bench {

// In MB (the kernel's high-water mark of resident memory).
inline double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

}  // namespace tollmark::bench
