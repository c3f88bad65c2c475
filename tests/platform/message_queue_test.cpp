// The message queue: posts across threads, message timers, the bounded pump,
// waiting without spinning, destroyed windows.
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/queue_fixture.h"

using namespace platform;
using namespace queuetest;

namespace {

TEST_F(QueueTest, PostFromAnotherThreadWakesAWaitingLoop) {
  HWND w = NewWindow();
  auto start = SteadyClock::now();
  std::thread poster([w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(PostMessage(w, WM_USER + 2, 1126, -7));
  });
  bool woke = WaitMessage(10000);
  auto waited = SteadyClock::now() - start;
  poster.join();
  ASSERT_TRUE(woke);
  EXPECT_LT(waited, std::chrono::seconds(5));  // woken by the post, not by the limit
  EXPECT_TRUE(received.empty()) << "WaitMessage must not dispatch";
  PumpMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].window, w);
  EXPECT_EQ(received[0].msg, WM_USER + 2);
  EXPECT_EQ(received[0].wParam, 1126u);
  EXPECT_EQ(received[0].lParam, -7);
}

TEST_F(QueueTest, ManyThreadsPostingLoseNothing) {
  HWND w = NewWindow();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([w, t] {
      for (int i = 0; i < kEach; ++i) PostMessage(w, WM_USER, t, i);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(RunUntil([] { return received.size() == kThreads * kEach; }));
  // Each thread's messages arrive in the order it posted them.
  std::vector<LPARAM> last(kThreads, -1);
  for (const auto& r : received) {
    EXPECT_EQ(r.lParam, last[r.wParam] + 1);
    last[r.wParam] = r.lParam;
  }
}

TEST_F(QueueTest, TimerTicksWithItsIdAndStopsWhenKilled) {
  HWND w = NewWindow();
  ASSERT_TRUE(SetTimer(w, 1, 20));
  ASSERT_TRUE(RunUntil([] { return received.size() >= 3; }));
  for (const auto& r : received) {
    EXPECT_EQ(r.msg, WM_TIMER);
    EXPECT_EQ(r.wParam, 1u);
  }
  EXPECT_TRUE(KillTimer(w, 1));
  EXPECT_FALSE(KillTimer(w, 1));
  received.clear();
  auto end = SteadyClock::now() + std::chrono::milliseconds(150);
  while (SteadyClock::now() < end) {
    WaitMessage(20);
    PumpMessages();
  }
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(SetTimer(w, 2, 0)) << "an elapse of 0 is refused";
  EXPECT_FALSE(SetTimer(nullptr, 2, 10));
}

TEST_F(QueueTest, SettingATimerAgainRestartsItsCountdown) {
  HWND w = NewWindow();
  ASSERT_TRUE(SetTimer(w, 7, 400));
  auto end = SteadyClock::now() + std::chrono::milliseconds(250);
  while (SteadyClock::now() < end) {
    WaitMessage(10);
    PumpMessages();
  }
  ASSERT_TRUE(received.empty());
  auto reset = SteadyClock::now();
  ASSERT_TRUE(SetTimer(w, 7, 400));
  ASSERT_TRUE(RunUntil([] { return !received.empty(); }));
  // Without the restart the tick would have come 150 ms after the reset.
  EXPECT_GE(received[0].at - reset, std::chrono::milliseconds(400));
  EXPECT_EQ(received[0].wParam, 7u);
}

TEST_F(QueueTest, PumpReturnsAtOnceEvenWhenHandlersKeepPosting) {
  // A procedure that posts to itself on every message: a pump that
  // dispatched until the queue is empty would never return.
  static int handled;
  handled = 0;
  HWND w = NewWindow([](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
    ++handled;
    PostMessage(self, msg, 0, 0);
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  PumpMessages();
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(WaitMessage(0)) << "the re-posted message must keep the queue ready";
  PumpMessages();
  EXPECT_EQ(handled, 2);
  DestroyWindow(w);

  // An empty queue: the pump returns without blocking.
  auto start = SteadyClock::now();
  for (int i = 0; i < 100; ++i) PumpMessages();
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(WaitMessage(0));
}

TEST_F(QueueTest, WaitBlocksWithoutSpinning) {
  HWND w = NewWindow();
  ASSERT_TRUE(SetTimer(w, 1, 60000));  // an armed but distant timer
  double cpu = CpuSeconds();
  auto start = SteadyClock::now();
  EXPECT_FALSE(WaitMessage(2000));
  auto waited = SteadyClock::now() - start;
  double used = CpuSeconds() - cpu;
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  EXPECT_LT(used, 0.2) << "CPU seconds used while waiting 2 s";
}

TEST_F(QueueTest, DestroyedWindowGetsNoMessages) {
  HWND gone = NewWindow();
  HWND kept = NewWindow();
  SetWindowLong(gone, 42);
  PostMessage(gone, WM_USER, 1, 0);
  PostMessage(kept, WM_USER, 2, 0);
  PostMessage(gone, WM_USER, 3, 0);
  SetTimer(gone, 1, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(DestroyWindow(gone));
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_TRUE(IsWindow(kept));
  EXPECT_EQ(GetWindowLong(gone), 0);
  EXPECT_FALSE(PostMessage(gone, WM_USER, 4, 0));
  EXPECT_FALSE(SetTimer(gone, 1, 10));
  PumpMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].window, kept);

  // A handle is never handed out again, so a late post cannot reach a newer window.
  HWND newer = NewWindow();
  EXPECT_NE(newer, gone);
  EXPECT_FALSE(PostMessage(gone, WM_USER, 5, 0));
}

TEST_F(QueueTest, WindowDestroyedByItsOwnProcedureGetsNothingMore) {
  static int calls;
  calls = 0;
  HWND w = NewWindow([](HWND self, UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    DestroyWindow(self);
    return 0;
  });
  for (int i = 0; i < 3; ++i) PostMessage(w, WM_USER, i, 0);
  SetTimer(w, 1, 1);
  PumpMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  PumpMessages();
  EXPECT_EQ(calls, 1);
}

TEST_F(QueueTest, ProceduresMayPumpAgainFromInside) {
  // The HTTP waits run the queue from inside handlers: the nested pump must
  // dispatch the rest once, in order, and the outer pump must not repeat it.
  static std::vector<WPARAM> order;
  order.clear();
  HWND w = NewWindow([](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT {
    order.push_back(wParam);
    if (wParam == 1) PumpMessages();
    return 0;
  });
  for (WPARAM i = 1; i <= 4; ++i) PostMessage(w, WM_USER, i, 0);
  PumpMessages();
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3, 4}));
}

TEST_F(QueueTest, HookRunsAfterEachPumpButNotReentrantly) {
  static int hooks;
  hooks = 0;
  SetPumpHook([] {
    ++hooks;
    PumpMessages();  // a toolkit event handler that pumps again
  });
  PumpMessages();
  EXPECT_EQ(hooks, 1);
  DispatchPending();
  EXPECT_EQ(hooks, 1) << "DispatchPending leaves the hook out";
}

TEST_F(QueueTest, WindowWordAndDefaultProcedure) {
  HWND w = NewWindow();
  EXPECT_EQ(GetWindowLong(w), 0);
  EXPECT_EQ(SetWindowLong(w, 1234), 0);
  EXPECT_EQ(SetWindowLong(w, 99), 1234);
  EXPECT_EQ(GetWindowLong(w), 99);
  EXPECT_EQ(DefWindowProc(w, WM_USER, 0, 0), 0);
  EXPECT_EQ(CreateWindowEx("X", nullptr), nullptr);
}

}  // namespace
