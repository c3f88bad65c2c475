// The application object (exception handler, pump, headless loop) and the
// periodic timer on the platform message queue.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/exception.h"
#include "framework/sysutils.h"
#include "framework/timer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Records what the application asks of a toolkit.
class FakeBackend : public TApplicationBackend {
 public:
  // Called through SetBackend as well: the default-handler test finds the title here although it
  // was set before the backend was attached.
  void SetTitle(const std::string& title) override { title_ = title; }
  // The count goes up before the nested pump, so a re-entry into the toolkit would show as a
  // second event.
  void ProcessEvents() override {
    ++events;
    Application->ProcessMessages();  // a toolkit handler that pumps again
  }
  void Run() override {}
  void ShowError(TObject*, const std::string& title, const std::string& message) override {
    errors.push_back(title + "|" + message);
  }
  // With keep_open set, the box counts as open only from the first ShowError on; before that there
  // is nothing to add to.
  bool ErrorBoxOpen() const override { return keep_open && !errors.empty(); }
  // Clearing keep_open leaves the recorded texts in place, so a test can still compare the whole
  // sequence after a close.
  void CloseErrorBox() override { keep_open = false; }
  std::string title_;
  int events = 0;
  std::vector<std::string> errors;
  bool keep_open = false;  // a box stays open once shown, until CloseErrorBox
};

// Application is one object shared by all tests, so the fixture puts its handler, backend and
// title into a known state before each test and clears them after it.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    Application->OnException = nullptr;
    Application->SetBackend(nullptr);
    Application->SetTitle("Probe");
  }
  // Backends and the variables captured by handlers are locals of the test body and are gone by
  // now; the shared Application must not carry pointers to them into the next test.
  void TearDown() override {
    Application->OnException = nullptr;
    Application->SetBackend(nullptr);
    Application->SetTitle("");
  }
  // Runs the queue until `done` or the bound.
  template <class Pred>
  bool RunUntil(Pred done, int limitMs = 5000) {
    // The condition is tested before the clock, so one that came true in the last round still
    // counts. The bound is checked only between rounds: a slow handler can overrun it, but not be
    // cut off.
    auto end = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (SteadyClock::now() > end) return false;
      platform::WaitMessage(20);
      Application->ProcessMessages();
    }
    return true;
  }
};

TEST_F(ApplicationTest, ExceptionsReachTheHandlerWithTheirMessage) {
  struct Case {
    std::function<void()> thrower;
    const char* shown;  // nullptr: nothing shown
  } cases[] = {
      {[] { throw EConvertError("'x' is not a valid integer value"); }, "'x' is not a valid integer value"},
      {[] { throw std::runtime_error("plain"); }, "plain"},
      {[] { throw 42; }, "Unknown exception"},
      {[] { throw EAbort("quiet"); }, nullptr},
      {[] {}, nullptr},
  };
  // Each case gets its own sender and list, so an earlier message cannot satisfy a later case.
  // EAbort must stay silent, and a thrown int, which carries no text, comes out as "Unknown
  // exception".
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    TObject sender;
    TObject* seenSender = nullptr;
    Application->OnException = [&](TObject* s, const std::string& m) {
      seenSender = s;
      seen.push_back(m);
    };
    EXPECT_NO_THROW(Application->Guard(&sender, c.thrower));
    if (c.shown == nullptr) {
      EXPECT_TRUE(seen.empty());
    } else {
      // ASSERT rather than EXPECT, because the next line indexes the list.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], c.shown);
      EXPECT_EQ(seenSender, &sender);
    }
  }
}

TEST_F(ApplicationTest, DefaultHandlerUsesTheErrorBoxOrStandardError) {
  FakeBackend backend;
  Application->SetBackend(&backend);
  EXPECT_EQ(backend.title_, "Probe");
  // A fixed clock lets the lines on standard error be compared whole, time stamp included.
  SetClockForTesting([] { return EncodeDate(2027, 1, 4) + EncodeTime(9, 5, 7, 0); });
  testing::internal::CaptureStderr();
  Application->Guard(nullptr, [] { throw Exception("File not found"); });
  EXPECT_EQ(backend.errors, std::vector<std::string>{"Probe|File not found"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "2027-01-04 09:05:07 Probe: File not found\n")
      << "the box's text on stderr too, with the date and time";
  // The program's name heads the box and the line when it is set.
  Application->SetErrorTitle("Prober");
  testing::internal::CaptureStderr();
  Application->Guard(nullptr, [] { throw Exception("File not found"); });
  EXPECT_EQ(backend.errors.back(), "Prober|File not found");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "2027-01-04 09:05:07 Prober: File not found\n");
  Application->SetErrorTitle("");
  // A server's long reply: the box gets what fits a screen, stderr all of
  // it, escaped.
  std::string reply;
  // Each line carries an escape character and ends in CR LF, to show what becomes of control
  // characters on the way to standard error.
  for (int i = 0; i < 1000; ++i) reply += "554-line " + std::to_string(i) + "\x1b[2J\r\n";
  backend.errors.clear();
  testing::internal::CaptureStderr();
  Application->Guard(nullptr, [&] { throw Exception(reply); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("554-line 999\\x1b[2J\n"), std::string::npos);
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  ASSERT_EQ(backend.errors.size(), 1u);
  EXPECT_EQ(backend.errors[0], "Probe|" + FitToBox(reply)) << "the box gets what fits a screen";

  // Without a backend the message goes to standard error alone, in the same form.
  Application->SetBackend(nullptr);
  testing::internal::CaptureStderr();
  Application->Guard(nullptr, [] { throw Exception("no display"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "2027-01-04 09:05:07 Probe: no display\n");
  SetClockForTesting(nullptr);

  // A handler that throws itself is contained.
  Application->OnException = [](TObject*, const std::string&) { throw std::runtime_error("again"); };
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Application->Guard(nullptr, [] { throw Exception("first"); }));
  // The message looked for is that of the original failure, which must not be lost when the
  // handler throws "again".
  EXPECT_NE(testing::internal::GetCapturedStderr().find("first"), std::string::npos);
}

// One box at a time: a failure while it is open takes its place and
// counts, a note says the next cycle worked, and a closed box starts afresh.
TEST_F(ApplicationTest, OneErrorBoxCountsTheFailuresWhileItIsOpen) {
  FakeBackend backend;
  backend.keep_open = true;
  Application->SetBackend(&backend);
  SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(21, 10, 0, 0); });
  // Formatted by the same function as the product text is expected to use, so the comparison does
  // not depend on how a time is written out.
  const std::string since = TimeToStr(EncodeTime(21, 10, 0, 0));
  testing::internal::CaptureStderr();
  Application->NoteInErrorBox("Mailed again.");  // no box: nothing
  EXPECT_TRUE(backend.errors.empty());
  // The first failure is shown bare; the second replaces it with "1 more failure", the third with
  // "2 more failures". Each replacement is a further ShowError call and so a further entry in
  // errors.
  for (const char* failure : {"Connection refused.", "Read Timeout", "Connect timed out."})
    Application->Guard(nullptr, [&] { throw Exception(failure); });
  Application->NoteInErrorBox("Mailed again at 23:00.");
  Application->NoteInErrorBox("Mailed again at 23:10.");  // the first note stays
  // A new failure drops the note but keeps counting from the first one: this is the fourth, hence
  // "3 more failures".
  Application->Guard(nullptr, [&] { throw Exception("Read Timeout"); });
  Application->CloseErrorBox();
  Application->Guard(nullptr, [&] { throw Exception("Connection refused."); });
  testing::internal::GetCapturedStderr();
  SetClockForTesting(nullptr);
  // Eight calls after the box opens or closes leave six entries: three failures, one note, the
  // fourth failure and the fresh box. The second note and the close add none.
  EXPECT_EQ(backend.errors,
            (std::vector<std::string>{
                "Probe|Connection refused.", "Probe|Read Timeout\n\n... and 1 more failure since " + since,
                "Probe|Connect timed out.\n\n... and 2 more failures since " + since,
                "Probe|Connect timed out.\n\n... and 2 more failures since " + since + "\n\nMailed again at 23:00.",
                "Probe|Read Timeout\n\n... and 3 more failures since " + since, "Probe|Connection refused."}));
}

TEST_F(ApplicationTest, ProcessMessagesRunsQueueAndToolkitOnceEach) {
  FakeBackend backend;
  Application->SetBackend(&backend);
  // Static because the window procedure is a lambda without captures; it is set to zero separately
  // so that a repeated run in the same process starts afresh.
  static int delivered;
  delivered = 0;
  platform::HWND w = platform::CreateWindowEx(
      "Probe", [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        ++delivered;
        return 0;
      });
  platform::PostMessage(w, platform::WM_USER, 0, 0);
  Application->ProcessMessages();
  EXPECT_EQ(delivered, 1);
  // The toolkit's handler pumped again from inside: no endless recursion.
  EXPECT_EQ(backend.events, 1);
  platform::DestroyWindow(w);
}

TEST_F(ApplicationTest, HeadlessRunEndsOnTerminate) {
  TTimer timer(nullptr);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) {
    if (++ticks == 2) Application->Terminate();
  };
  timer.SetInterval(10);
  TTimer guard(nullptr);  // hang guard: ends the loop whatever happens
  guard.OnTimer = [](TObject*) { Application->Terminate(); };
  guard.SetInterval(5000);
  Application->Run();
  // Exactly two: no further tick may be delivered once Terminate was called. Another number would
  // also show that the guard timer ended the loop.
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(ApplicationTest, TimerTicksOnlyWhenEnabledWithAHandler) {
  TTimer timer(nullptr);
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.Enabled());
  int ticks = 0;
  timer.SetInterval(10);  // no OnTimer yet: not running
  auto end = SteadyClock::now() + std::chrono::milliseconds(60);
  while (SteadyClock::now() < end) {
    platform::WaitMessage(10);
    Application->ProcessMessages();
  }
  timer.OnTimer = [&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  };
  // The interval was set while there was no handler, so the timer has to look at its state again.
  // Other tests assign OnTimer first and let SetInterval start the timer.
  timer.UpdateTimer();
  ASSERT_TRUE(RunUntil([&] { return ticks >= 2; }));
  timer.SetEnabled(false);
  // Taken after disabling; the loop below then runs for six intervals, in which even a tick
  // already due must not arrive.
  int at = ticks;
  end = SteadyClock::now() + std::chrono::milliseconds(60);
  while (SteadyClock::now() < end) {
    platform::WaitMessage(10);
    Application->ProcessMessages();
  }
  EXPECT_EQ(ticks, at);
}

TEST_F(ApplicationTest, SettingTheIntervalRestartsTheCountdown) {
  TTimer timer(nullptr);
  // The clock's zero time point stands for "no tick yet".
  SteadyClock::time_point tick{};
  timer.OnTimer = [&](TObject*) { tick = SteadyClock::now(); };
  timer.SetInterval(300);
  auto end = SteadyClock::now() + std::chrono::milliseconds(200);
  while (SteadyClock::now() < end) {
    platform::WaitMessage(10);
    Application->ProcessMessages();
  }
  ASSERT_EQ(tick, SteadyClock::time_point{});
  // Read before SetInterval, so the measured span covers the whole new countdown. Had the old one
  // gone on, the tick would come about 100 ms after this point instead of 300.
  auto reset = SteadyClock::now();
  timer.SetInterval(300);  // the same value still restarts
  ASSERT_TRUE(RunUntil([&] { return tick != SteadyClock::time_point{}; }));
  EXPECT_GE(tick - reset, std::chrono::milliseconds(300));
}

TEST_F(ApplicationTest, FailingTickGoesToTheHandlerAndTheTimerGoesOn) {
  TTimer timer(nullptr);
  std::vector<std::string> shown;
  Application->OnException = [&](TObject* sender, const std::string& m) {
    EXPECT_EQ(sender, &timer);
    shown.push_back(m);
  };
  int ticks = 0;
  timer.OnTimer = [&](TObject*) {
    ++ticks;
    throw Exception("Connection refused");
  };
  timer.SetInterval(10);
  // At least three, not exactly three, since one round of the queue may deliver more than one
  // tick.
  ASSERT_TRUE(RunUntil([&] { return ticks >= 3; }));
  // Every throwing tick reached the handler once, and none of them stopped the timer.
  EXPECT_EQ(shown.size(), static_cast<size_t>(ticks));
  EXPECT_EQ(shown[0], "Connection refused");
}

TEST_F(ApplicationTest, TimerFreedByItsOwnHandlerOrItsOwner) {
  auto* owner = new TComponent(nullptr);
  auto* timer = new TTimer(owner);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) {
    // Counted before Free, so the handler touches none of its captures once the timer is gone.
    ++ticks;
    timer->Free();
  };
  timer->SetInterval(5);
  ASSERT_TRUE(RunUntil([&] { return ticks == 1; }));

  auto* second = new TTimer(owner);
  int later = 0;
  second->OnTimer = [&](TObject*) { ++later; };
  second->SetInterval(5);
  // The first timer freed itself earlier, so the owner must have let go of it by now or it would
  // be freed twice.
  owner->Free();  // takes the timer with it
  // Ten intervals of the freed timer: a tick still queued for it must not call the handler.
  auto end = SteadyClock::now() + std::chrono::milliseconds(50);
  while (SteadyClock::now() < end) {
    platform::WaitMessage(10);
    Application->ProcessMessages();
  }
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(later, 0);
}

}  // namespace
