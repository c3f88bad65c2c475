/*
 * Adds user and system time from getrusage; 1 s plus 500000 microseconds gives 1.5.
 */
#include <sys/resource.h>

#include "tests/support/cpu_time.h"

namespace testsupport {
double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
}  // namespace testsupport
