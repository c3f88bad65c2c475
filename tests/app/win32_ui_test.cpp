// What only the Win32 toolkit shows: the rich-text box's text in the ANSI
// code page, and the title on the task bar.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "framework/application.h"
#include "framework/exception.h"
#include "framework/ui/controls.h"
#include "framework/timer.h"
#include "framework/ui/backend.h"
#include "framework/ui/form.h"
#include "framework/ui/power.h"
#include "tests/app/ui_fixture.h"
// after the framework's headers
#include "framework/ui/win32_window.h"

namespace {

std::wstring ControlText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

TEST(Win32RichEdit, ShowsTheBytesInTheAnsiCodePageAndReadsBackWhatTheControlHolds) {
  CapturedErrors errors;
  TForm form(nullptr);
  TRichEdit edit(&form);
  char windowClass[32] = "";
  GetClassNameA(Win32Window(&edit), windowClass, sizeof windowClass);
  EXPECT_STREQ(windowClass, "RichEdit20W");
  EXPECT_TRUE(GetWindowLongA(Win32Window(&edit), GWL_STYLE) & ES_READONLY);

  // Printable text of the code page shows as the code page's characters.
  std::string printable;
  for (int b = 0x20; b < 0x7F; ++b) printable += static_cast<char>(b);
  for (int b = 0xA0; b < 0x100; ++b) printable += static_cast<char>(b);
  edit.SetText(printable);
  EXPECT_EQ(ControlText(Win32Window(&edit)), AnsiToWide(printable));
  EXPECT_EQ(edit.Text(), printable);

  // Changed behind the box's back, the control's own text counts.
  SetWindowTextW(Win32Window(&edit), L"_2345,67\r\n_+1,23%");
  EXPECT_EQ(edit.Text(), "_2345,67\r\n_+1,23%");
  EXPECT_TRUE(errors.empty());
}

// The form itself is the button on the task bar, so the button's thumbnail,
// Alt+Tab and Task View show its picture and caption. Before, the button was
// a visible application window of 0 x 0 pixels that owned the forms: an
// empty tile titled with the application's title.
TEST(Win32Application, TheFormIsItsOwnButtonOnTheTaskBar) {
  Application->SetTitle("Mendaru by Oskwel");
  TForm form(nullptr);
  form.SetCaption("Tervolin by Oskwel");
  form.Show();
  HWND window = Win32Window(&form);
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_FALSE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ApplicationWindow() == nullptr || !IsWindowVisible(ApplicationWindow()))
      << "a second button on the task bar";
  form.Close();
  Application->SetTitle("");
}

// The icon in the notification area: added by the shell, its tooltip and
// its notification changed in place, removed with its form.
TEST(Win32Application, TrayIconInTheNotificationArea) {
  TForm form(nullptr);
  TTrayIcon tray(&form);
  tray.SetHint("Last SMS at 14:05:09");
  tray.SetVisible(true);
  std::printf("[ figures  ] the shell %s the icon\n", tray.Shown() ? "took" : "refused");
  if (!tray.Shown()) GTEST_SKIP() << "no notification area on this screen";
  tray.SetHint("Last SMS at 14:05:09\n14:15:09 not mailed: refused");
  tray.ShowBalloonHint("Tervolin", "Not mailed at 14:15:09: refused");
  EXPECT_EQ(tray.BalloonHint(), "Not mailed at 14:15:09: refused");
  tray.SetVisible(false);
  EXPECT_FALSE(tray.Shown());
}

// The user's own click: hardware input, which the platform pump never hands
// out, reaches the button in the main loop and while a handler waits there.
TEST(Win32Application, MouseClicksReachTheButtonsInTheLoopAndWhileAHandlerWaits) {
  CapturedErrors errors;
  // The program's main form (one per program: the first form made).
  TForm* main = TUiBackend::Instance()->MainForm();
  if (main == nullptr) CreateForm(main);
  main->SetBounds(40, 40, 300, 200);
  TButton start(main), other(main);
  start.SetBounds(8, 8, 60, 25);
  other.SetBounds(80, 8, 60, 25);
  auto clickOn = [](TControl* control) {
    RECT r{};
    GetWindowRect(Win32Window(control), &r);
    const LONG x = (r.left + r.right) / 2 * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    const LONG y = (r.top + r.bottom) / 2 * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    INPUT input[3] = {};
    for (INPUT& i : input) {
      i.type = INPUT_MOUSE;
      i.mi.dx = x;
      i.mi.dy = y;
    }
    input[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    input[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    SendInput(3, input, sizeof(INPUT));
  };
  bool otherClicked = false;
  other.OnClick = [&](TObject*) { otherClicked = true; };
  // "Start" waits in the loop, as a download does, until "other" is clicked.
  start.OnClick = [&](TObject*) {
    clickOn(&other);
    RunUiUntil([&] { return otherClicked; }, 3000);
    main->Close();
  };
  TTimer clicker(nullptr);
  clicker.OnTimer = [&](TObject*) {
    clicker.SetEnabled(false);
    clickOn(&start);
  };
  clicker.SetInterval(300);
  TTimer guard(nullptr);  // hang guard
  guard.OnTimer = [](TObject*) { Application->Terminate(); };
  guard.SetInterval(10000);
  Application->Run();
  EXPECT_TRUE(otherClicked);
  EXPECT_FALSE(main->Visible()) << "Start was not clicked";
  EXPECT_TRUE(errors.empty());
}

// Minimising the program (the form's minimise button minimises the
// application's window, which hides the form it owns, as the task bar and
// "Show desktop" do) leaves the loop running: the cycle timer still fires,
// and the loop ends when the main form is closed.
TEST(Win32Application, TheLoopGoesOnWhileTheFormIsHiddenOrMinimised) {
  CapturedErrors errors;
  TForm* main = TUiBackend::Instance()->MainForm();
  if (main == nullptr) CreateForm(main);
  main->SetBounds(40, 40, 300, 200);
  int ticks = 0, ticksHidden = 0;
  bool closedByTest = false;
  TTimer cycle(nullptr);  // the relay's interval timer
  cycle.OnTimer = [&](TObject*) { ++ticks; };
  cycle.SetInterval(50);
  TTimer steps(nullptr);
  int step = 0;
  steps.OnTimer = [&](TObject*) {
    switch (step++) {
      case 0:  // hidden
        ShowWindow(Win32Window(main), SW_HIDE);
        ticksHidden = ticks;
        break;
      case 1:  // the program minimised, through the form's own button
        EXPECT_GT(ticks, ticksHidden) << "the cycle timer stopped while the form was hidden";
        ShowWindow(Win32Window(main), SW_SHOWNORMAL);
        SendMessageA(Win32Window(main), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        EXPECT_TRUE(IsIconic(Win32Window(main)));
        ticksHidden = ticks;
        break;
      case 2:
        EXPECT_GT(ticks, ticksHidden) << "the cycle timer stopped while the program was minimised";
        ShowWindow(Win32Window(main), SW_RESTORE);
        steps.SetEnabled(false);
        closedByTest = true;
        main->Close();
        break;
      default: break;
    }
  };
  steps.SetInterval(400);
  TTimer guard(nullptr);  // hang guard
  guard.OnTimer = [](TObject*) { Application->Terminate(); };
  guard.SetInterval(10000);
  Application->Run();
  EXPECT_EQ(step, 3) << "the loop ended before the main form was closed";
  EXPECT_TRUE(closedByTest);
  EXPECT_TRUE(errors.empty());
}

BOOL CALLBACK FindVisibleBox(HWND window, LPARAM found) {
  char windowClass[16] = "";
  GetClassNameA(window, windowClass, sizeof windowClass);
  if (lstrcmpA(windowClass, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The end of the session (log-off, shut-down) and Restart Manager's request
// to close for an update (ENDSESSION_CLOSEAPP) come as WM_QUERYENDSESSION and
// then WM_ENDSESSION, sent by another program: the form says yes, closes as
// by its close button and the loop ends, also while an error box is open.
TEST(Win32Application, TheEndOfTheSessionClosesTheFormAndItsErrorBox) {
  struct Case {
    const char* name;
    LPARAM flags;
    bool box;
  };
  const Case cases[] = {{"log-off", static_cast<LPARAM>(ENDSESSION_LOGOFF), false},
                        {"Restart Manager", ENDSESSION_CLOSEAPP, false},
                        {"Restart Manager, an error box open", ENDSESSION_CLOSEAPP, true},
                        {"shut-down, an error box open", 0, true}};
  TForm* main = TUiBackend::Instance()->MainForm();
  if (main == nullptr) CreateForm(main);
  main->SetBounds(40, 40, 300, 200);
  const DWORD uiThread = GetCurrentThreadId();
  auto visibleBox = [uiThread] {
    HWND box = nullptr;
    EnumThreadWindows(uiThread, &FindVisibleBox, reinterpret_cast<LPARAM>(&box));
    return box;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<LRESULT> answer{-1};
    std::atomic<bool> boxSeen{false}, ended{false};
    std::thread session;
    TTimer start(nullptr);
    start.OnTimer = [&](TObject*) {
      start.SetEnabled(false);
      HWND form = Win32Window(main);
      session = std::thread([&, form] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (c.box && !boxSeen && std::chrono::steady_clock::now() < limit) {
          boxSeen = visibleBox() != nullptr;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        DWORD_PTR result = 0;
        if (SendMessageTimeoutA(form, WM_QUERYENDSESSION, 0, c.flags, SMTO_ABORTIFHUNG, 5000, &result))
          answer = static_cast<LRESULT>(result);
        ended = SendMessageTimeoutA(form, WM_ENDSESSION, TRUE, c.flags, SMTO_ABORTIFHUNG, 5000, &result) != 0;
      });
      // A failed mailing's box, open when the session ends.
      if (c.box) throw Exception("Socket Error # 10061\nConnection refused.");
    };
    start.SetInterval(100);
    TTimer guard(nullptr);  // hang guard
    guard.OnTimer = [](TObject*) { Application->Terminate(); };
    guard.SetInterval(15000);
    const auto began = std::chrono::steady_clock::now();
    Application->Run();
    const auto took = std::chrono::steady_clock::now() - began;
    if (session.joinable()) session.join();
    EXPECT_LT(took, std::chrono::seconds(14)) << "the loop went on after the end of the session";
    EXPECT_EQ(answer.load(), TRUE);
    EXPECT_TRUE(ended) << "WM_ENDSESSION was not answered";
    EXPECT_EQ(boxSeen.load(), c.box);
    EXPECT_FALSE(main->Visible());
    EXPECT_EQ(visibleBox(), nullptr) << "the error box stayed open";
  }
}

// The resume from sleep reaches every top-level window as WM_POWERBROADCAST;
// the main form's copy runs Application->OnResume once, the suspend notice
// and the other windows' copies nothing. Wine never sleeps: the message is
// sent as Windows sends it. The power request for staying awake is taken
// and withdrawn (Wine has none: there it is refused, and said so; on
// Windows "powercfg /requests" lists it under SYSTEM).
TEST(Win32Application, TheResumeFromSleepReachesTheApplicationOnce) {
  TForm* main = TUiBackend::Instance()->MainForm();
  if (main == nullptr) CreateForm(main);
  TForm other(nullptr);
  int resumed = 0;
  Application->OnResume = [&] { ++resumed; };
  for (HWND window : {Win32Window(main), Win32Window(&other), ApplicationWindow()}) {
    if (window == nullptr) continue;
    SendMessageA(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    SendMessageA(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  }
  Application->OnResume = nullptr;
  EXPECT_EQ(resumed, 1);

  const bool held = KeepSystemAwake(true);
  EXPECT_EQ(KeepSystemAwake(true), held);
  EXPECT_FALSE(KeepSystemAwake(false));
}

}  // namespace
