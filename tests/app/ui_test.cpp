// The window layer of the framework, whatever the toolkit: the rich-text
// box's text, clicks through the application's handler, the error box, and
// the toolkit's loop and the platform queue running as one loop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "framework/application.h"
#include "framework/exception.h"
#include "framework/sysutils.h"
#include "framework/timer.h"
#include "framework/ui/controls.h"
#include "framework/ui/backend.h"
#include "framework/ui/form.h"
#include "platform/message_queue.h"
#include "platform/system.h"
#include "tests/app/ui_fixture.h"

namespace {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 300, 200);
  }
  void TearDown() override { form.reset(); }
  std::unique_ptr<TForm> form;
  CapturedErrors errors;
};

// Every byte from 0x01 to 0xFF, CR and LF as one line end.
std::string EveryByteWithCrLf() {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  return all.substr(0, 100) + "\r\n" + all.substr(100);
}

TEST_F(UiTest, RichEditTextIsOneStringWithCrLfLines) {
  TRichEdit edit(form.get());
  EXPECT_TRUE(edit.ReadOnly()) << "read-only by default";
  struct Case {
    std::string set, read;
  } cases[] = {
      {"", ""},
      {"_WIG20_1234,56", "_WIG20_1234,56"},
      {"a\r\nb", "a\r\nb"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb"},
      {"\xb1\xea\xb3 \x9c", "\xb1\xea\xb3 \x9c"},  // 8-bit bytes unchanged
      {EveryByteWithCrLf(), EveryByteWithCrLf()},  // the no-break blank 0xA0 too
  };
  for (const auto& c : cases) {
    edit.SetText(c.set);
    EXPECT_EQ(edit.Text(), c.read) << c.set;
  }
}

TEST_F(UiTest, ClicksRunTheirHandlersAndFailuresReachTheApplication) {
  TButton button(form.get());
  button.SetBounds(8, 8, 49, 25);
  button.SetCaption("Start");
  TLabel label(form.get());
  label.SetCaption("http://link.example");
  label.SetBounds(8, 40, 0, 0);
  int clicks = 0;
  button.OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, &button);
    ++clicks;
    throw Exception("Connection refused");
  };
  label.OnClick = [&](TObject*) { ++clicks; };
  form->Show();
  button.SimulateClick();
  label.SimulateClick();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(errors, std::vector<std::string>{"Connection refused"});
  // AutoSize: the label fits its caption.
  EXPECT_GT(label.Width(), 40);
  EXPECT_LT(label.Width(), 200);

  // A click on a check box ticks it, then runs its handler.
  TCheckBox box(form.get());
  box.SetBounds(8, 60, 120, 17);
  bool checkedInHandler = false;
  box.OnClick = [&](TObject*) { checkedInHandler = box.Checked(); };
  box.SimulateClick();
  EXPECT_TRUE(checkedInHandler);
  EXPECT_TRUE(box.Checked());
}

TEST_F(UiTest, ControlsKeepTheirState) {
  TCheckBox box(form.get());
  box.SetCaption("Dane");
  EXPECT_FALSE(box.Checked());
  box.SetChecked(true);
  box.SetEnabled(false);
  box.SetVisible(false);
  form->Show();
  EXPECT_TRUE(box.Checked());
  EXPECT_FALSE(box.Enabled());
  EXPECT_FALSE(box.Visible());
  EXPECT_EQ(box.Caption(), "Dane");
  EXPECT_TRUE(form->Visible());
}

TEST_F(UiTest, CreationHandlerRunsOnceBeforeTheFirstShow) {
  int runs = 0;
  bool visibleDuring = true;
  form->OnCreate = [&](TObject*) {
    ++runs;
    visibleDuring = form->Visible();
    throw EConvertError("'' is not a valid integer value");
  };
  form->Show();
  form->Close();
  form->Show();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(visibleDuring);
  EXPECT_TRUE(form->Visible()) << "a failing creation handler does not stop the window";
  EXPECT_EQ(errors, std::vector<std::string>{"'' is not a valid integer value"});
}

TEST_F(UiTest, DefaultHandlerShowsOneErrorBox) {
  Application->OnException = nullptr;
  Application->SetTitle("Mendaru by Oskwel");
  ErrorBoxCatcher catcher;
  Application->Guard(nullptr, [] { throw EInOutError("File not found"); });
  Application->Guard(nullptr, [] { throw EAbort(""); });  // silent
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].first, "Mendaru by Oskwel");
  EXPECT_EQ(catcher.boxes[0].second, "File not found");
  Application->SetTitle("");
}

TEST_F(UiTest, ErrorBoxShowsWhatFitsAScreenAndStandardErrorAll) {
  Application->OnException = nullptr;
  std::string reply;
  for (int i = 1; i <= 1000; ++i) reply += "554-line " + std::to_string(i) + "\r\n";
  reply += "554 end";
  ErrorBoxCatcher catcher;
  testing::internal::CaptureStderr();
  Application->Guard(nullptr, [&] { throw Exception(reply); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(catcher.boxes.size(), 1u);
  const std::string& shown = catcher.boxes[0].second;
  EXPECT_EQ(shown.find("554-line 26"), std::string::npos);
  EXPECT_NE(shown.find("554-line 25"), std::string::npos);
  EXPECT_NE(shown.find(kBoxTextCutNote), std::string::npos);
  EXPECT_NE(err.find("554-line 1000\n554 end\n"), std::string::npos) << "the whole reply on stderr";
}

TEST_F(UiTest, ToolkitLoopRunsThePlatformQueue) {
  // A post from another thread and a timer tick arrive while only the toolkit's loop runs.
  static int posted;
  posted = 0;
  platform::HWND w =
      platform::CreateWindowEx("Probe",
                               [](platform::HWND hwnd, platform::UINT msg, platform::WPARAM wParam,
                                  platform::LPARAM lParam) -> platform::LRESULT {
                                 if (msg != platform::WM_USER)
                                   return platform::DefWindowProc(hwnd, msg, wParam, lParam);  // creation included
                                 ++posted;
                                 return 0;
                               });
  ASSERT_NE(w, nullptr);
  std::thread poster([w] { platform::PostMessage(w, platform::WM_USER, 0, 0); });
  poster.join();
  TTimer timer(nullptr);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  timer.SetInterval(10);
  EXPECT_TRUE(RunUiUntil([&] { return posted == 1 && ticks >= 2; }));
  platform::DestroyWindow(w);
}

TEST_F(UiTest, ProcessMessagesInsideAHandlerKeepsTheWindowResponsive) {
  // What the HTTP client's waits do: a click handler loops on
  // ProcessMessages; a second click and a platform message get through.
  TButton wait(form.get()), other(form.get());
  wait.SetBounds(8, 8, 49, 25);
  other.SetBounds(8, 40, 49, 25);
  form->Show();
  bool otherClicked = false;
  int ticks = 0;
  TTimer timer(nullptr);
  timer.OnTimer = [&](TObject*) {
    if (++ticks == 1) other.SimulateClick();
  };
  other.OnClick = [&](TObject*) { otherClicked = true; };
  wait.OnClick = [&](TObject*) {
    timer.SetInterval(10);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!otherClicked && std::chrono::steady_clock::now() < end) {
      platform::WaitMessage(20);
      Application->ProcessMessages();
    }
  };
  wait.SimulateClick();
  EXPECT_TRUE(otherClicked);
}

TEST_F(UiTest, TimerTickThatWaitsOnTheQueueFromInsideTheToolkitLoop) {
  // The cycle's shape: a tick arrives through the toolkit's loop, and its
  // handler waits (ProcessMessages in a loop) for a second timer and for a
  // toolkit event; both must get through, and the wait must end.
  TTimer outer(nullptr), inner(nullptr);
  bool innerTicked = false, toolkitEvent = false, waited = false;
  inner.OnTimer = [&](TObject*) { innerTicked = true; };
  outer.OnTimer = [&](TObject*) {
    outer.SetEnabled(false);
    inner.SetInterval(20);
    RunLaterInToolkit(30, [&] { toolkitEvent = true; });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(innerTicked && toolkitEvent) && std::chrono::steady_clock::now() < end) {
      platform::Sleep(2);
      Application->ProcessMessages();
    }
    waited = innerTicked && toolkitEvent;
  };
  outer.SetInterval(10);
  EXPECT_TRUE(RunUiUntil([&] { return waited; }, 8000));
}

TEST_F(UiTest, RunEndsWhenTheMainFormCloses) {
  // The first form made is the main form (another test may have made it).
  TForm* main = TUiBackend::Instance()->MainForm();
  if (main == nullptr) {
    CreateForm(main);
    ASSERT_EQ(TUiBackend::Instance()->MainForm(), main);
  }
  TTimer closer(nullptr);
  closer.OnTimer = [&](TObject*) { main->Close(); };
  closer.SetInterval(50);
  TTimer guard(nullptr);  // hang guard
  guard.OnTimer = [](TObject*) { Application->Terminate(); };
  guard.SetInterval(10000);
  auto start = std::chrono::steady_clock::now();
  Application->Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_FALSE(main->Visible());
}

}  // namespace
