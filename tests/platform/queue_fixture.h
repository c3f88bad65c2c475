// The message queue tests' fixture: windows that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/message_queue.h"
#include "tests/support/cpu_time.h"

using namespace platform;

namespace queuetest {

using SteadyClock = std::chrono::steady_clock;

struct Received {
  HWND window;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  SteadyClock::time_point at;
};

inline std::vector<Received> received;

inline LRESULT Record(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  received.push_back({window, msg, wParam, lParam, SteadyClock::now()});
  return 0;
}

// Creates windows recording into `received`, destroys them at the end and
// drains whatever a test left behind.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received.clear();
    SetPumpHook(nullptr);
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    SetPumpHook(nullptr);
    PumpMessages();
    received.clear();
  }
  HWND NewWindow(WNDPROC proc = Record) {
    HWND w = CreateWindowEx("TestWindowClass", proc);
    windows_.push_back(w);
    return w;
  }
  // Pumps until `done` or the time is up; the bound keeps a broken queue from hanging.
  template <class Pred>
  bool RunUntil(Pred done, int limitMs = 5000) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (SteadyClock::now() > end) return false;
      WaitMessage(50);
      PumpMessages();
    }
    return true;
  }
  std::vector<HWND> windows_;
};

inline double CpuSeconds() { return testsupport::ProcessCpuSeconds(); }

}  // namespace queuetest
