/*
 * Sums the kernel and user times from GetProcessTimes, or gives 0 when that call fails.
 */
#include <windows.h>

#include "tests/support/cpu_time.h"

namespace testsupport {
double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    // High word 1 with low word 0 is 4294967296 ticks.
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}
}  // namespace testsupport
