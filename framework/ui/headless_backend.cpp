/*
 * Runs the application with a message loop but no toolkit, so errors are not displayed and the
 * functions about windows and consoles have little or nothing to do. The constructor plugs the
 * backend into Application; Run shows the main form and pumps messages until Quit is called or the
 * form is no longer visible.
 */
#include "framework/ui/headless_backend.h"

#include <memory>

#include "platform/message_queue.h"

THeadlessBackend::THeadlessBackend() { Application->SetBackend(this); }

THeadlessBackend::~THeadlessBackend() {
  // Done here and not left to the base destructor, because closing a form may call Quit, which
  // needs this class still alive.
  FreeForms();
  if (Application->Backend() == this) Application->SetBackend(nullptr);
}

void THeadlessBackend::SetTitle(const std::string& title) { title_ = title; }

void THeadlessBackend::Run() {
  TForm* main = MainForm();
  if (main == nullptr) return;
  // Clears an earlier Quit, so Run can be called again.
  quit_ = false;
  main->Show();
  while (!quit_ && main->Visible()) {
    platform::WaitMessage(-1);
    // The try is inside the loop, so a failure is reported and the pumping goes on.
    try {
      platform::PumpMessages();
    } catch (...) {
      Application->HandleException(nullptr, std::current_exception());
    }
  }
}

// Called from a handler that the loop runs, which then ends.
void THeadlessBackend::Quit() { quit_ = true; }

void THeadlessBackend::ShowError(TObject* /*sender*/, const std::string& /*title*/, const std::string& /*text*/) {}

std::unique_ptr<TUiBackend> CreateUiBackend(int& /*argc*/, char** /*argv*/, bool /*offscreen*/) {
  return std::make_unique<THeadlessBackend>();
}

std::string MissingDisplayReason() {
  return "this program has no window; run one cycle with --once, or open the window with tervolin";
}

void UseStarterConsole() {}

void HandOverToConsoleTwin() {}  // this is the twin

bool HasWindow() { return false; }
