// Figures of this process read from /proc/self: resident memory, its peak and
// the open descriptors (Linux only, like the tests that use them).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace processfigures {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long StatusKib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a fresh peak: the next VmHWM counts from the resident size now.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Under the address sanitizer freed memory waits in a quarantine: resident
// memory grows with any churn, and a buffer that grew by doubling may still
// hold every size it went through (up to twice its last).
#ifdef __SANITIZE_ADDRESS__
constexpr bool kFreedMemoryIsQuarantined = true;
#else
constexpr bool kFreedMemoryIsQuarantined = false;
#endif

}  // namespace processfigures
