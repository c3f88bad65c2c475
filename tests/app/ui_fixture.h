// What the window tests share, whatever the toolkit: one user interface for
// the test program (offscreen where the toolkit has one), a catcher for the
// modal error boxes, bounded loops, and a picture of a window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TForm;
class TLabel;
namespace testing {
class Environment;
}

// Registers the test program's one user interface, made before any test
// runs; the toolkit's part of the fixture calls it once, saying whether the
// toolkit's screenless mode is used (Qt: offscreen; Win32: real windows, on
// a screen of the tests' own under Wine).
::testing::Environment* AddUiEnvironment(bool offscreen);

// Closes the error box as the user does (its OK button) as soon as it shows
// a failure, recording its title and text, so the real default handler can
// run in a test: each failure then meets a closed box and opens one anew.
class ErrorBoxCatcher {
 public:
  ErrorBoxCatcher();
  ~ErrorBoxCatcher();
  std::vector<std::pair<std::string, std::string>> boxes;  // title, text
};

// The error boxes on the screen, read from the toolkit's windows.
struct ErrorBoxOnScreen {
  std::string title, text;
  const void* owner = nullptr;  // the toolkit's window that owns it (ToolkitWindow)
  bool modalToOwner = false;    // the owner takes no input while it is open
};
std::vector<ErrorBoxOnScreen> ErrorBoxesOnScreen();
const void* ToolkitWindow(const TForm* form);
// Presses OK in the open error box, as the user does.
void PressOkInErrorBox();

// Collects the messages that reach the application's exception handler
// while it lives (the error box is then not shown).
class CapturedErrors : public std::vector<std::string> {
 public:
  CapturedErrors();
  ~CapturedErrors();
};

// Runs the toolkit's loop (and with it the platform queue) until `done` or
// `limitMs`; returns whether `done` came.
bool RunUiUntil(const std::function<bool()>& done, int limitMs = 5000);

// Runs `action` once from the toolkit's own loop after `delayMs` (a toolkit
// timer, not the platform queue's). Pending calls are dropped at the end of
// the test program.
void RunLaterInToolkit(int delayMs, std::function<void()> action);

// The text a label shows on the screen, as UTF-8.
std::string ShownText(const TLabel* label);

// Asks the window, as the desktop asks it, whether it answers, every 20 ms
// for as long as it lives. Qt: a timer of the toolkit's own loop, which the
// window's thread serves only while it runs that loop; Win32: another thread
// sends the form a message (SendMessageTimeout with SMTO_ABORTIFHUNG) and
// asks IsHungAppWindow, as the shell does.
class ResponsivenessProbe {
 public:
  explicit ResponsivenessProbe(TForm* form);
  ~ResponsivenessProbe();
  // Ends the asking; the figures stay.
  void Stop();
  int Answers() const;
  // The longest time without an answer (Qt: between two served ticks;
  // Win32: one message's round trip), in ms.
  int LongestSilenceMs() const;
  // When that silence ended, in ms after the probe started.
  int LongestSilenceEndedAtMs() const;
  // Win32: IsHungAppWindow said the form hangs, or a message was refused as
  // to a hung window. Qt: never.
  bool SeenHung() const;

  struct Impl;  // the toolkit's side

 private:
  std::unique_ptr<Impl> impl_;
};

// Shows `form` as it is (its creation handler is not run) and draws it into
// a PNG file at `path`. Returns false when the picture could not be made.
bool SaveFormPicture(TForm* form, const std::string& path);
