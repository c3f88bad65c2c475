#include "framework/application.h"

#include <cstdio>
#include <utility>

#include "framework/exception.h"
#include "framework/sysutils.h"
#include "platform/system.h"

namespace {
TApplication application_instance;
}  // namespace

TApplication* Application = &application_instance;

namespace {
// What the platform posts for the system's request to end.
constexpr platform::UINT kEndRequestMessage = platform::WM_USER + 1;
}  // namespace

// Rethrows the stored exception to regain its type, so `error` must not be null.
std::string ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

TApplication::TApplication() = default;

TApplication::~TApplication() {
  // The hook is a static function that outlives this object, so it is taken out first.
  if (backend_ != nullptr) platform::SetPumpHook(nullptr);
  if (window_ != nullptr) platform::DestroyWindow(window_);
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (backend_ != nullptr) backend_->SetTitle(title);
}

// The backend stays the caller's: nothing here deletes it. A title set earlier is passed on now.
void TApplication::SetBackend(TApplicationBackend* backend) {
  backend_ = backend;
  // Anyone who runs the platform queue once also runs the toolkit's events once.
  platform::SetPumpHook(backend != nullptr ? &TApplication::PumpHook : nullptr);
  if (backend != nullptr && !title_.empty()) backend->SetTitle(title_);
}

void TApplication::PumpHook() {
  if (Application != nullptr && Application->backend_ != nullptr) Application->backend_->ProcessEvents();
}

platform::HWND TApplication::Window() {
  if (window_ == nullptr) window_ = platform::CreateWindowEx("TApplication", &TApplication::WindowProc);
  return window_;
}

platform::LRESULT TApplication::WindowProc(platform::HWND window, platform::UINT msg, platform::WPARAM wParam,
                                           platform::LPARAM lParam) {
  if (msg == kEndRequestMessage && Application != nullptr) {
    Application->RequestEnd();
    return 0;
  }
  return platform::DefWindowProc(window, msg, wParam, lParam);
}

void TApplication::EndOnSystemRequest() { platform::NotifyOnEndRequest(Window(), kEndRequestMessage); }

void TApplication::RequestEnd() {
  end_requested_ = true;
  if (backend_ != nullptr) {
    backend_->EndRequested();
  } else {
    Terminate();
  }
}

void TApplication::Run() {
  // A request to end that came before (an error box at start-up) is
  // answered now; each request ends one Run.
  terminated_ = std::exchange(end_requested_, false);
  if (terminated_) return;
  if (backend_ != nullptr) {
    backend_->Run();
    terminated_ = true;
    end_requested_ = false;
    return;
  }
  Window();
  while (!terminated_) {
    platform::WaitMessage(-1);
    platform::PumpMessages();
  }
  end_requested_ = false;
}

void TApplication::Terminate() {
  // Set before the wake-up message, so the woken loop sees it and ends.
  terminated_ = true;
  if (backend_ != nullptr) {
    backend_->Quit();
  } else {
    // Wakes a Run blocked in WaitMessage (the message itself does nothing).
    platform::PostMessage(Window(), platform::WM_USER, 0, 0);
  }
}

void TApplication::ProcessMessages() { platform::PumpMessages(); }

void TApplication::ProcessPendingInput() {
  if (backend_ != nullptr) backend_->ProcessPendingInput();
}

void TApplication::HandleException(TObject* sender, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;  // a silent end of an operation
  } catch (...) {
  }
  std::string message = ExceptionMessage(error);
  try {
    if (OnException) {
      OnException(sender, message);
      return;
    }
    // The whole text, escaped (it may hold a server's words), goes to
    // standard error; the box shows what fits a screen.
    const std::string escaped = EscapeControlBytes(message, true);
    // A line of the session's log for a program started from the menu: it
    // starts with the date and time.
    const std::string& title = ErrorTitle();
    std::fprintf(stderr, "%s %s%s%s\n", DateTimeStamp(Now()).c_str(), title.c_str(), title.empty() ? "" : ": ",
                 escaped.c_str());
    std::fflush(stderr);
    if (backend_ == nullptr) return;
    if (backend_->ErrorBoxOpen()) {
      ++box_more_;
    } else {
      box_more_ = 0;
      box_since_ = Now();
    }
    box_message_ = message;
    box_note_.clear();
    ShowErrorBox(sender);
  } catch (...) {
    // The handler of last resort must not throw; say so where it can be seen.
    std::fprintf(stderr, "exception in the exception handler while showing: %s\n",
                 EscapeControlBytes(message, true).c_str());
  }
}

void TApplication::Resumed() {
  if (OnResume) Guard(nullptr, [this] { OnResume(); });
}

std::string TApplication::ErrorBoxText() const {
  std::string text = FitToBox(box_message_);
  if (box_more_ > 0)
    text += "\n\n... and " + std::to_string(box_more_) + (box_more_ == 1 ? " more failure" : " more failures") +
            " since " + TimeToStr(box_since_);
  if (!box_note_.empty()) text += "\n\n" + box_note_;
  return text;
}

void TApplication::ShowErrorBox(TObject* sender) {
  backend_->ShowError(sender, ErrorTitle(), ErrorBoxText());
  if (OnErrorBoxShown) OnErrorBoxShown();
}

bool TApplication::ErrorBoxOpen() const { return backend_ != nullptr && backend_->ErrorBoxOpen(); }

void TApplication::NoteInErrorBox(const std::string& note) {
  if (!ErrorBoxOpen() || !box_note_.empty()) return;
  box_note_ = note;
  try {
    ShowErrorBox(nullptr);
  } catch (...) {
    std::fprintf(stderr, "exception in the exception handler while showing a note\n");
  }
}

void TApplication::CloseErrorBox() {
  if (backend_ != nullptr) backend_->CloseErrorBox();
}

// An exception ends `action` early, but the caller carries on normally.
void TApplication::Guard(TObject* sender, const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    HandleException(sender, std::current_exception());
  }
}
