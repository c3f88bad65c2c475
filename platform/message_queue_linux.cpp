// The message queue on Linux: one epoll descriptor watching an eventfd (posts),
// a timerfd (armed for the nearest message timer) and the descriptors handed
// to WatchDescriptor. Everything is level-triggered, so WaitMessage only looks
// and PumpMessages is the one place that consumes.
//
// Window handles are numbers, never addresses: a handle is not reused in the
// life of the process, so a late post to a destroyed window (say, from a
// look-up thread that outlived its component) is refused instead of reaching
// a newer window or freed memory.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/message_queue.h"
#include "platform/pump_hook.h"

namespace platform {

namespace {

using Clock = std::int64_t;  // nanoseconds on CLOCK_MONOTONIC

Clock NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Clock>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Window {
  WNDPROC proc;
  LPARAM word = 0;
};

struct Posted {
  std::uintptr_t window;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::uint64_t seq;
};

struct Timer {
  Clock due;
  Clock period;
};

struct Watch {
  unsigned events;
  DescriptorReady ready;
  void* context;
  std::uint64_t generation;
};

// Set by the signal handler, taken by the pump: the handler may only touch
// lock-free atomics and write the eventfd.
std::atomic<int> end_signal{0};
std::atomic<int> end_wake_fd{-1};

void OnEndSignal(int number) {
  // The next such signal takes its default action: a program stuck before
  // its pump can still be ended.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
  const int saved = errno;
  end_signal.store(number);
  const std::uint64_t one = 1;
  if (write(end_wake_fd.load(), &one, sizeof one) < 0) {
  }
  errno = saved;
}

[[noreturn]] void Fatal(const char* what) {
  std::perror(what);
  std::abort();
}

class Queue {
 public:
  Queue() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0 || timer_ < 0) Fatal("message queue");
    for (int fd : {wake_, timer_}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) Fatal("message queue");
    }
  }

  int Descriptor() const { return epoll_; }

  HWND Create(WNDPROC proc) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uintptr_t id = next_window_;
    next_window_ += 16;
    windows_[id] = std::make_unique<Window>(Window{proc, 0});
    return reinterpret_cast<HWND>(id);
  }

  bool Destroy(HWND hwnd) {
    std::uintptr_t id = Id(hwnd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.erase(id) == 0) return false;
    std::erase_if(posted_, [id](const Posted& p) { return p.window == id; });
    std::erase_if(timers_, [id](const auto& t) { return t.first.first == id; });
    ArmTimerLocked();
    return true;
  }

  bool Alive(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_.count(Id(hwnd)) != 0;
  }

  LPARAM SetWord(HWND hwnd, LPARAM value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(Id(hwnd));
    if (it == windows_.end()) return 0;
    return std::exchange(it->second->word, value);
  }

  LPARAM GetWord(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(Id(hwnd));
    return it == windows_.end() ? 0 : it->second->word;
  }

  bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::uintptr_t id = Id(hwnd);
      if (windows_.count(id) == 0) return false;
      posted_.push_back(Posted{id, msg, wParam, lParam, next_seq_++});
    }
    Wake();
    return true;
  }

  bool SetTimer(HWND hwnd, WPARAM id, UINT elapseMs) {
    if (elapseMs == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::uintptr_t w = Id(hwnd);
    if (windows_.count(w) == 0) return false;
    Clock period = static_cast<Clock>(elapseMs) * 1000000;
    timers_[{w, id}] = Timer{NowNs() + period, period};
    ArmTimerLocked();
    return true;
  }

  bool KillTimer(HWND hwnd, WPARAM id) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = timers_.erase({Id(hwnd), id}) != 0;
    if (found) ArmTimerLocked();
    return found;
  }

  bool Watch(int fd, unsigned events, DescriptorReady ready, void* context) {
    if (fd < 0 || fd == epoll_ || fd == wake_ || fd == timer_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (events == 0 || ready == nullptr) {
      bool known = watches_.erase(fd) != 0;
      // The descriptor may be closed already (the kernel then dropped it).
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      return known;
    }
    epoll_event ev{};
    ev.events = (events & kWatchReadable ? EPOLLIN | EPOLLPRI : 0u) | (events & kWatchWritable ? EPOLLOUT : 0u) |
                (events & kWatchHangup ? EPOLLRDHUP : 0u);
    ev.data.fd = fd;
    // The number may belong to a new descriptor since the last call (closed
    // and reused without unwatching), so try both ways.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) != 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      watches_.erase(fd);
      return false;
    }
    watches_[fd] = platform::Watch{events, ready, context, next_generation_++};
    return true;
  }

  bool Wait(int timeoutMs) {
    Clock deadline = timeoutMs < 0 ? 0 : NowNs() + static_cast<Clock>(timeoutMs) * 1000000;
    for (;;) {
      int wait = -1;
      if (timeoutMs >= 0) {
        Clock left = deadline - NowNs();
        wait = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
      }
      epoll_event ev[8];
      int n = epoll_wait(epoll_, ev, 8, wait);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) Fatal("epoll_wait");
      if (n == 0 && wait == 0) return false;
      if (n == 0 && timeoutMs >= 0 && NowNs() >= deadline) return false;
    }
  }

  // Dispatches what is ready now. Bounded: messages posted while it runs,
  // and timers falling due meanwhile, wait for the next pump.
  // Dispatches what is ready now, in three steps; what the steps themselves
  // post or make due waits for the next pump, so a pump always returns.
  void Pump() {
    // Also when a procedure throws through the pump.
    struct Exit {
      Queue* q;
      ~Exit() { q->AfterPump(); }
    } exit{this};
    DispatchReadyDescriptors();
    DispatchPosted();
    DispatchDueTimers();
  }

  bool NotifyOnEnd(HWND hwnd, UINT msg) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (windows_.count(Id(hwnd)) == 0) return false;
      end_window_ = Id(hwnd);
      end_msg_ = msg;
    }
    end_wake_fd.store(wake_);
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ok = sigaction(number, &action, nullptr) == 0 && ok;
    return ok;
  }

 private:
  struct Ready {
    int fd;
    unsigned bits;
    std::uint64_t generation;
  };

  // 1. Socket readiness, after draining the wake-up descriptors.
  void DispatchReadyDescriptors() {
    for (const Ready& r : CollectReady()) {
      DescriptorReady callback = nullptr;
      void* context = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = watches_.find(r.fd);
        // Changed or dropped by an earlier callback of this round: skip; a
        // descriptor that is still ready shows up again at the next pump.
        if (it == watches_.end() || it->second.generation != r.generation) continue;
        callback = it->second.ready;
        context = it->second.context;
      }
      callback(r.fd, r.bits, context);
    }
  }

  std::vector<Ready> CollectReady() {
    epoll_event ev[64];
    int n = epoll_wait(epoll_, ev, 64, 0);
    std::vector<Ready> ready;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < n; ++i) {
      int fd = ev[i].data.fd;
      if (fd == wake_) {
        Drain(wake_);
      } else if (fd == timer_) {
        Drain(timer_);
        armed_ = 0;  // expired: AfterPump arms it again
      } else {
        auto it = watches_.find(fd);
        if (it == watches_.end()) continue;
        unsigned bits = 0;
        if (ev[i].events & (EPOLLIN | EPOLLPRI)) bits |= kWatchReadable;
        if (ev[i].events & EPOLLOUT) bits |= kWatchWritable;
        if (ev[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) bits |= kWatchHangup;
        bits &= it->second.events | kWatchHangup;
        if (bits) ready.push_back({fd, bits, it->second.generation});
      }
    }
    return ready;
  }

  static void Drain(int fd) {
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
  }

  // 2. Posted messages, including those the callbacks above just posted,
  // and a request to end that a signal made.
  void DispatchPosted() {
    std::uint64_t limit;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (const int number = end_signal.exchange(0); number != 0 && windows_.count(end_window_) != 0)
        posted_.push_back(Posted{end_window_, end_msg_, static_cast<WPARAM>(number), 0, next_seq_++});
      limit = next_seq_;
    }
    for (;;) {
      Posted m;
      WNDPROC proc;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty() || posted_.front().seq >= limit) break;
        m = posted_.front();
        posted_.pop_front();
        auto it = windows_.find(m.window);
        if (it == windows_.end()) continue;
        proc = it->second->proc;
      }
      proc(reinterpret_cast<HWND>(m.window), m.msg, m.wParam, m.lParam);
    }
  }

  // 3. Timers that are due now, each at most once per pump, earliest first.
  void DispatchDueTimers() {
    std::vector<std::pair<std::uintptr_t, WPARAM>> due;
    Clock now = NowNs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<std::pair<Clock, std::pair<std::uintptr_t, WPARAM>>> order;
      for (const auto& [key, t] : timers_)
        if (t.due <= now) order.push_back({t.due, key});
      std::sort(order.begin(), order.end());
      for (const auto& o : order) due.push_back(o.second);
    }
    for (const auto& key : due) {
      WNDPROC proc;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto t = timers_.find(key);
        // Killed or set anew by an earlier handler of this round.
        if (t == timers_.end() || t->second.due > now) continue;
        auto w = windows_.find(key.first);
        if (w == windows_.end()) continue;
        // The next tick counts from now: a late tick is not followed by a burst.
        t->second.due = NowNs() + t->second.period;
        ArmTimerLocked();
        proc = w->second->proc;
      }
      proc(reinterpret_cast<HWND>(key.first), WM_TIMER, key.second, 0);
    }
  }

  static std::uintptr_t Id(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

  void Wake() {
    std::uint64_t one = 1;
    // EAGAIN means the counter is saturated, which still reads as "ready".
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Leaves the descriptors telling the truth for the next wait: messages
  // left for the next pump keep the eventfd readable, and the timerfd is
  // armed for the nearest timer.
  void AfterPump() {
    bool pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending = !posted_.empty();
      ArmTimerLocked();
    }
    if (pending) Wake();
  }

  // The timerfd is armed for the nearest timer or earlier. A timer killed
  // or moved later leaves it as it is: its expiry only wakes a pump that
  // finds nothing due and arms it again. That spares two system calls for
  // every time-out set and killed around a short operation.
  void ArmTimerLocked() {
    if (timers_.empty()) return;
    Clock nearest = timers_.begin()->second.due;
    for (const auto& [key, t] : timers_) nearest = std::min(nearest, t.due);
    if (nearest <= 0) nearest = 1;  // an all-zero value would disarm
    if (armed_ != 0 && armed_ <= nearest) return;
    itimerspec due{};
    due.it_value.tv_sec = nearest / 1000000000;
    due.it_value.tv_nsec = nearest % 1000000000;
    // An absolute time already past fires at once.
    if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &due, nullptr) != 0) Fatal("timerfd_settime");
    armed_ = nearest;
  }

  int epoll_ = -1, wake_ = -1, timer_ = -1;
  Clock armed_ = 0;  // when the timerfd fires; 0: disarmed
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Window>> windows_;
  std::uintptr_t next_window_ = 0x10010;
  std::deque<Posted> posted_;
  std::uint64_t next_seq_ = 0;
  std::map<std::pair<std::uintptr_t, WPARAM>, Timer> timers_;
  std::unordered_map<int, platform::Watch> watches_;
  std::uint64_t next_generation_ = 1;
  std::uintptr_t end_window_ = 0;  // where a signal's request to end goes
  UINT end_msg_ = 0;
  // Touched by the queue's thread only.
};

// Never destroyed: a thread may still post while the process exits.
Queue& TheQueue() {
  static Queue* queue = new Queue;
  return *queue;
}

}  // namespace

HWND CreateWindowEx(const char* /*className*/, WNDPROC proc) {
  if (proc == nullptr) return nullptr;
  return TheQueue().Create(proc);
}
bool DestroyWindow(HWND window) { return window != nullptr && TheQueue().Destroy(window); }
LPARAM SetWindowLong(HWND window, LPARAM value) { return TheQueue().SetWord(window, value); }
LPARAM GetWindowLong(HWND window) { return TheQueue().GetWord(window); }
LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
bool IsWindow(HWND window) { return window != nullptr && TheQueue().Alive(window); }

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return window != nullptr && TheQueue().Post(window, msg, wParam, lParam);
}

bool SetTimer(HWND window, WPARAM id, UINT elapseMs) {
  return window != nullptr && TheQueue().SetTimer(window, id, elapseMs);
}
bool KillTimer(HWND window, WPARAM id) { return window != nullptr && TheQueue().KillTimer(window, id); }

void DispatchPending() { TheQueue().Pump(); }

void PumpMessages() {
  Queue& q = TheQueue();
  q.Pump();
  RunPumpHook();
}

bool WaitMessage(int timeoutMs) { return TheQueue().Wait(timeoutMs); }
int QueueDescriptor() { return TheQueue().Descriptor(); }

bool WatchDescriptor(int fd, unsigned events, DescriptorReady ready, void* context) {
  return TheQueue().Watch(fd, events, ready, context);
}

bool NotifyOnEndRequest(HWND window, UINT msg) { return window != nullptr && TheQueue().NotifyOnEnd(window, msg); }

}  // namespace platform
