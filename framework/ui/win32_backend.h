// The Win32 toolkit behind the application object. The forms are real
// windows of the user-interface thread, and so are the platform queue's
// hidden windows: one Windows message loop dispatches both.
#pragma once

#include <string>

#include "framework/ui/backend.h"

class TWin32Backend : public TUiBackend {
 public:
  // `offscreen`: the forms are never shown on the screen (tervolin --once).
  explicit TWin32Backend(bool offscreen);
  ~TWin32Backend() override;
  TWin32Backend(const TWin32Backend&) = delete;
  TWin32Backend& operator=(const TWin32Backend&) = delete;

  // The title heads the error boxes (the task bar shows the form itself,
  // with its caption).
  void SetTitle(const std::string& title) override;
  void ProcessEvents() override;
  // Shows the main form and runs the message loop until it closes or the
  // application is told to end; a hidden or minimised form goes on.
  void Run() override;
  void Quit() override;
  // A box with the error icon, titled with the application's title, owned
  // by the failing form (never the active window, which may be another
  // program's or none), and modal to that form only.
  void ShowError(TObject* sender, const std::string& title, const std::string& text) override;
  bool ErrorBoxOpen() const override;
  void CloseErrorBox() override;

 protected:
  void CloseModalBoxes() override;

 private:
  bool quit_ = false;
  bool com_ = false;  // COM initialised here, released with the backend
};
