// What only the Windows queue shows: its pump's end among the system's own
// modal loops, and a queue the system will take no more posts into.
#include "tests/platform/queue_fixture.h"

namespace queuetest {

// Dispatches up to `messages` queued messages as a system modal loop does
// (modal_loop_win32.cpp).
void RunModalLoop(int messages);

namespace {

TEST_F(QueueTest, APumpEndsAtItsMarkerEvenWhenAModalLoopTookIt) {
  // A procedure that posts to itself on every message, and on the first
  // one opens a modal loop, which takes the pump's end marker along with
  // what it finds queued. A pump that lost its marker would run on through
  // every re-post (here until the procedure stops posting).
  static int handled;
  static bool modal_done;
  handled = 0;
  modal_done = false;
  HWND w = NewWindow([](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
    ++handled;
    if (handled < 500) PostMessage(self, msg, 0, 0);
    if (!modal_done) {
      modal_done = true;
      RunModalLoop(10);
    }
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  PumpMessages();
  EXPECT_LE(handled, 12) << "the pump ran on past its marker";
  EXPECT_TRUE(WaitMessage(0)) << "the re-posted message waits for the next pump";
  const int before = handled;
  PumpMessages();
  EXPECT_EQ(handled, before + 1);
  DestroyWindow(w);
}

TEST_F(QueueTest, AFullQueueIsStillDispatched) {
  // Windows takes a bounded number of posted messages per thread (10,000 by
  // default); the pump's own marker is then refused too.
  HWND w = NewWindow();
  int posted = 0;
  while (posted < 12000 && PostMessage(w, WM_USER, 0, 0)) ++posted;
  if (posted == 12000) {
    PumpMessages();
    RunUntil([&] { return static_cast<int>(received.size()) == posted; }, 10000);
    GTEST_SKIP() << "this system's queue took 12,000 posts without refusing one";
  }
  ASSERT_TRUE(RunUntil([&] { return static_cast<int>(received.size()) == posted; }, 10000))
      << received.size() << " of " << posted << " dispatched";
  EXPECT_TRUE(PostMessage(w, WM_USER + 1, 0, 0)) << "the queue takes posts again";
  ASSERT_TRUE(RunUntil([&] { return received.back().msg == WM_USER + 1; }));
}

}  // namespace
}  // namespace queuetest
