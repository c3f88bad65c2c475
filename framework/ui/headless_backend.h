// The user interface without a toolkit, for a run without a window
// (tervolin-cli --once): forms and controls are plain state that the
// program sets and reads back as it would on a screen, nothing is drawn,
// and no toolkit library is linked or loaded. Its loop is the platform
// message queue alone.
#pragma once

#include <string>

#include "framework/ui/backend.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"

class THeadlessBackend : public TUiBackend {
 public:
  THeadlessBackend();
  ~THeadlessBackend() override;
  THeadlessBackend(const THeadlessBackend&) = delete;
  THeadlessBackend& operator=(const THeadlessBackend&) = delete;

  void SetTitle(const std::string& title) override;
  // There are no toolkit events.
  void ProcessEvents() override {}
  // Shows the main form and runs the platform queue until Quit.
  void Run() override;
  void Quit() override;
  // Nothing to show: the default handler has already written the message
  // to standard error.
  void ShowError(TObject* sender, const std::string& title, const std::string& text) override;

  const std::string& Title() const { return title_; }

 protected:
  void CloseModalBoxes() override {}  // it shows none

 private:
  std::string title_;
  bool quit_ = false;
};

// The state behind a form and a control.
struct TFormHandle {
  std::string caption;
  bool visible = false;
  static void Closed(TForm* form) { form->Closed(); }
};

struct TTrayIconHandle {};

struct TControlHandle {
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = true;
  bool enabled = true;
  std::string text;  // caption, or the rich-text box's lines joined with CR LF
  bool checked = false;
  bool read_only = true;
};
