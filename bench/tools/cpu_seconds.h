// The CPU time the benchmark tools print beside their wall time.
#pragma once

#include <ctime>

// CPU seconds of this process so far (user and system, every thread).
inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
