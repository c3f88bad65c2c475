// The application object: the message loop, the "run pending messages once"
// call that event-driven waits use, and the default exception handler.
//
// It is plain C++: a GUI backend (framework/ui) plugs itself in through
// TApplicationBackend, so the network layers and their tests run without a
// display, pumping only the platform message queue.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_queue.h"

class TObject;

// What a user-interface toolkit provides to the application object.
class TApplicationBackend {
 public:
  virtual ~TApplicationBackend() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // Processes the toolkit's pending events once and returns.
  virtual void ProcessEvents() = 0;
  // Runs the toolkit's loop until the main window closes (or Quit).
  virtual void Run() = 0;
  // Ends a running Run.
  virtual void Quit() {}
  // Handles the user's input (mouse, keys) that queued up while the thread
  // was busy, and nothing else: no timers, no socket notices.
  virtual void ProcessPendingInput() { ProcessEvents(); }
  // Shows `text` in the error box, owned by the form that `sender` belongs
  // to (the main form otherwise), or, while that box is open, puts `text`
  // in it in place of what it said. Returns at once: the box holds no loop
  // of its own, it only keeps the input from the form under it until the
  // user closes it.
  virtual void ShowError(TObject* sender, const std::string& title, const std::string& text) = 0;
  virtual bool ErrorBoxOpen() const { return false; }
  virtual void CloseErrorBox() {}
  // The system asks the program to end (TApplication::RequestEnd): close
  // what is open, error boxes included, and end Run.
  virtual void EndRequested() { Quit(); }
};

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Nothing to prepare here: the main thread is the one the system started
  // the program on (IsMainThread).
  void Initialize();
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  // The error box's title, and the name its text on standard error starts
  // with: the program's name (the title when empty).
  const std::string& ErrorTitle() const { return error_title_.empty() ? title_ : error_title_; }
  void SetErrorTitle(const std::string& title) { error_title_ = title; }

  // Runs the message loop until the main window closes (with a backend), or
  // until Terminate (without one).
  void Run();
  // Ends Run once the current message has been handled.
  void Terminate();
  // The system asks the program to end (a signal, the session's end, an
  // installer's Restart Manager): the main window closes as by its close
  // button, an open error box with it, and Run ends; a Run that has not
  // started yet returns at once.
  void RequestEnd();
  // Turns the system's requests to end (platform::NotifyOnEndRequest) into
  // RequestEnd from the message loop. The window program's choice, made
  // before its first form: a test or a one-shot run keeps the default.
  void EndOnSystemRequest();
  bool Terminated() const { return terminated_; }

  // Dispatches what is pending in the platform queue and in the toolkit once,
  // and returns. Safe to call re-entrantly from inside a handler (the
  // toolkit's part is then skipped while the toolkit is already processing
  // events below us).
  void ProcessMessages();
  // The toolkit's queued input only (TApplicationBackend::ProcessPendingInput);
  // nothing without a toolkit.
  void ProcessPendingInput();

  // The default exception handler: writes the exception's whole message,
  // control bytes escaped, to standard error, shows it in the error box (cut
  // to fit a screen, FitToBox) when there is a backend, and returns, so the
  // program goes on. EAbort shows nothing. Replaceable with OnException
  // (tests capture the message there). Never throws.
  //
  // There is one error box at a time. A failure while it is open replaces
  // its text with the newest message, followed by "... and N more failures
  // since <time>" (the time the box opened); its next opening starts afresh.
  void HandleException(TObject* sender, std::exception_ptr error);
  bool ErrorBoxOpen() const;
  // Adds `note` below the failures in the open error box: "Mailed again at
  // ...". The first note stays until a failure takes it away. Nothing
  // happens while no box is open.
  void NoteInErrorBox(const std::string& note);
  void CloseErrorBox();
  // Runs after the error box showed a failure or a note (tests read the box there).
  std::function<void()> OnErrorBoxShown;
  // Runs `action`; any exception escaping it goes to HandleException. Every
  // click, timer tick and creation handler is called through this, so no
  // exception ever reaches the toolkit.
  void Guard(TObject* sender, const std::function<void()>& action);

  std::function<void(TObject* sender, const std::string& message)> OnException;

  // The system has woken from sleep (framework/ui/power.h): runs OnResume
  // through Guard.
  void Resumed();
  std::function<void()> OnResume;

  // Plugs a toolkit in (or out, with nullptr); the application does not own it.
  void SetBackend(TApplicationBackend* backend);
  TApplicationBackend* Backend() const { return backend_; }

 private:
  static platform::LRESULT WindowProc(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM);
  static void PumpHook();
  platform::HWND Window();

  std::string error_title_;
  // The error box's text: the newest failure, the count since it opened, the note.
  std::string ErrorBoxText() const;
  void ShowErrorBox(TObject* sender);

  std::string title_;
  TApplicationBackend* backend_ = nullptr;
  std::string box_message_, box_note_;
  int box_more_ = 0;
  double box_since_ = 0;  // TDateTime
  bool terminated_ = false;
  bool end_requested_ = false;
  platform::HWND window_ = nullptr;  // wakes a headless Run for Terminate
};

// The one application object of the process.
extern TApplication* Application;

// The text an exception shows: Exception's message, what() of other standard
// exceptions, a fixed text for anything else.
std::string ExceptionMessage(std::exception_ptr error);
