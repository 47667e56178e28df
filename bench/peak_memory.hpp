#pragma once
// The resident size of the benchmark process: its peak so far, and now.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace tollmark::bench {

// In MB (the kernel's high-water mark of resident memory).
inline double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// The resident size of the benchmark process now, in MB.
inline double rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

}  // namespace tollmark::bench
