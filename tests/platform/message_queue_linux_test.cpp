// The Linux queue's own part: it is one epoll descriptor that a GUI loop
// watches, and it watches descriptors for the socket notices. (On Windows the
// queue is the thread's message queue and WSAAsyncSelect posts the notices.)
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/platform/queue_fixture.h"

using namespace platform;
using namespace queuetest;

namespace {

TEST_F(QueueTest, QueueIsOneDescriptor) { EXPECT_GE(QueueDescriptor(), 0); }

TEST_F(QueueTest, WaitWithAnIdleWatchedDescriptorBlocksWithoutSpinning) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WatchDescriptor(
      fds[0], kWatchReadable, [](int, unsigned, void*) {}, nullptr));
  double cpu = CpuSeconds();
  auto start = SteadyClock::now();
  EXPECT_FALSE(WaitMessage(1000));
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(990));
  EXPECT_LT(CpuSeconds() - cpu, 0.1) << "CPU seconds used while waiting 1 s";
  WatchDescriptor(fds[0], 0, nullptr, nullptr);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(QueueTest, WatchedDescriptorReportsReadinessUntilUnwatched) {
  struct Seen {
    int fd = -1;
    unsigned bits = 0;
    int calls = 0;
  } seen;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto note = [](int fd, unsigned bits, void* ctx) {
    auto* s = static_cast<Seen*>(ctx);
    s->fd = fd;
    s->bits |= bits;
    ++s->calls;
  };
  ASSERT_TRUE(WatchDescriptor(fds[0], kWatchReadable, note, &seen));
  PumpMessages();
  EXPECT_EQ(seen.calls, 0);
  std::thread writer([fd = fds[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(fd, "x", 1), 1);
  });
  EXPECT_TRUE(WaitMessage(5000));
  writer.join();
  PumpMessages();
  EXPECT_EQ(seen.fd, fds[0]);
  EXPECT_EQ(seen.bits, kWatchReadable);
  EXPECT_EQ(seen.calls, 1);
  PumpMessages();  // level-triggered: still unread, reported again
  EXPECT_EQ(seen.calls, 2);
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  PumpMessages();
  EXPECT_EQ(seen.calls, 2);

  // The writer's end closes: a hang-up.
  close(fds[1]);
  seen = Seen{};
  ASSERT_TRUE(WaitMessage(5000));
  PumpMessages();
  EXPECT_NE(seen.bits & kWatchHangup, 0u);

  EXPECT_TRUE(WatchDescriptor(fds[0], 0, nullptr, nullptr));
  seen = Seen{};
  PumpMessages();
  EXPECT_EQ(seen.calls, 0);
  EXPECT_FALSE(WaitMessage(0));
  close(fds[0]);
}

}  // namespace
