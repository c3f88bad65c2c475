// A top-level window: caption, outer position and size, colour, font, a
// creation handler that runs once before the window is first shown, and the
// controls it owns. The first form made with CreateForm is the main form:
// closing it ends Application->Run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "framework/ui/controls.h"

// The toolkit's side of a form; each backend defines it.
struct TFormHandle;

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // The outer frame, title bar included, in screen pixels.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  // The font the controls made afterwards start with.
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);

  // Runs OnCreate (through the application's Guard) unless it already ran.
  void DoCreate();
  // Shows the window, running the creation handler first if it has not run.
  void Show();
  void Close();
  bool Visible() const;
  // Applies the controls' TabOrder to the keyboard focus chain.
  void UpdateTabOrder();
  // The controls that take the focus, in TabOrder.
  std::vector<TControl*> TabOrderChain() const;
  // The control that gets the focus first (lowest TabOrder), or null.
  TControl* FirstInTabOrder() const;

  TNotifyEvent OnCreate;
  // Runs (through the application's Guard) when the window has been closed,
  // also from inside a handler that is still waiting (a download running
  // the message loop): it lets that handler give up what it was doing.
  TNotifyEvent OnClose;

  TFormHandle* Handle() const { return handle_.get(); }

 private:
  friend struct TFormHandle;
  // The toolkit has closed the window.
  void Closed();

  std::unique_ptr<TFormHandle> handle_;
  TColor color_ = clBtnFace;
  TFont font_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;  // as set, outer
  bool created_ = false;
};

// Registers a new form with the user interface (which destroys it at the
// end), making the first one the main form, and runs its creation handler.
void AdoptForm(TForm* form);

template <class T>
void CreateForm(T*& reference) {
  reference = new T(nullptr);
  AdoptForm(reference);
}

// The shell's verb on a file or web address, shaped like the Windows call.
// Only "open" is known. Returns false when the opener could not be started.
// The show modes carry the Windows numbers (windows.h, where included first, names them).
#ifndef SW_SHOWNORMAL
constexpr int SW_SHOWNORMAL = 1, SW_SHOWMAXIMIZED = 3;
#endif
bool ShellExecute(TForm* owner, const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, int showCommand);
