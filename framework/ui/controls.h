// The controls of a window: label, push button, check box and read-only
// rich-text box, each a component owned by its form and drawn by the
// toolkit's own control (a Qt widget on Linux, a Win32 control on Windows).
//
// Positions and sizes are in pixels of the form's client area. Captions are
// 8-bit text. Click handlers run through Application->Guard, so an exception
// escaping one reaches the application's exception handler and never the
// toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/classes.h"

class TForm;
// The toolkit's side of a control; each backend defines it.
struct TControlHandle;

// A colour as 0x00BBGGRR, or a system colour (high byte 0xFF, low byte the
// system colour's index).
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clNavy = 0x800000, clPurple = 0x800080,
                 clRed = 0x0000FF, clBlue = 0xFF0000, clWhite = 0xFFFFFF;
constexpr TColor clWindow = 0xFF000005, clWindowText = 0xFF000008, clBtnFace = 0xFF00000F, clBtnText = 0xFF000012;

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

enum TCursor { crDefault = 0, crArrow = -2, crIBeam = -4, crHandPoint = -21 };

// A font as the controls use it: family, height in pixels, colour, style.
struct TFont {
  std::string Name;
  int PixelHeight = 11;
  TColor Color = clWindowText;
  TFontStyles Style = 0;
  bool operator==(const TFont&) const = default;
};

// The face the window was laid out for: MS Sans Serif on Windows; on Linux,
// which lacks it, a stand-in that takes about the same room.
extern const char* const kDefaultFontName;

class TControl : public TComponent {
 public:
  ~TControl() override;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
  void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
  void SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
  void SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }

  // Visible as the control's own setting (the form may still be hidden).
  bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);

  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  // Position in the form's keyboard focus order; -1 for controls that take
  // no focus. A label in the order takes the focus too and is clicked by
  // Enter or Space (a link).
  int TabOrder() const { return tab_order_; }
  void SetTabOrder(int order);
  // What a screen reader calls the control; the caption unless set (a
  // control without a caption, such as the rich-text box, needs one).
  const std::string& AccessibleName() const { return accessible_name_; }
  void SetAccessibleName(const std::string& name);

  TNotifyEvent OnClick;
  // Runs OnClick (through the application's Guard); what the toolkit calls
  // when the user clicks.
  void Click();
  // Clicks the control as the user's mouse does, through the toolkit: a
  // check box toggles, then OnClick runs. Returns when the click is handled.
  void SimulateClick();

  TForm* Form() const { return form_; }
  // The toolkit's control; it still exists (the toolkit may destroy it with
  // its window before the control goes).
  TControlHandle* Handle() const { return handle_.get(); }
  bool HandleAllocated() const;

 protected:
  // The control belongs to `form` (owner and parent) and takes the
  // toolkit's control made for it.
  TControl(TForm* form, std::unique_ptr<TControlHandle> handle);
  virtual void ApplyFont();
  // Labels follow their caption's size.
  virtual void AdjustSize() {}

 private:
  TForm* form_;
  std::unique_ptr<TControlHandle> handle_;
  TFont font_;
  TCursor cursor_ = crDefault;
  int tab_order_ = -1;
  std::string accessible_name_;
};

// A text label; AutoSize (on) fits its size to the caption.
class TLabel : public TControl {
 public:
  explicit TLabel(TForm* form);
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override;
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool autoSize);
  // Whether the caption's bytes are UTF-8 (a settings file saved as UTF-8);
  // otherwise they are the toolkit's 8-bit text, as every caption is.
  bool Utf8() const { return utf8_; }
  void SetUtf8(bool utf8);

 protected:
  void AdjustSize() override;

 private:
  // Puts caption_ on the toolkit's control.
  void ShowCaption();
  std::string caption_;
  bool auto_size_ = true;
  bool utf8_ = false;
};

class TButton : public TControl {
 public:
  explicit TButton(TForm* form);
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  // The form's default button: Enter presses it wherever the focus is,
  // unless the focus is on another button or a label that takes Enter.
  bool Default() const { return default_; }
  void SetDefault(bool isDefault);

 private:
  bool default_ = false;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TForm* form);
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  bool Checked() const;
  void SetChecked(bool checked);
};

// A read-only rich-text box holding plain text. Text() gives the lines
// joined with CR LF; SetText() splits at CR LF, LF or a lone CR. Every other
// byte comes back as it was set.
class TRichEdit : public TControl {
 public:
  explicit TRichEdit(TForm* form);
  std::string Caption() const override { return Text(); }
  void SetCaption(const std::string& caption) override { SetText(caption); }
  std::string Text() const;
  void SetText(const std::string& text);
  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);
};

// The toolkit's side of a notification-area icon; each backend defines it.
struct TTrayIconHandle;

// An icon of the form in the desktop's notification area (Windows: the
// system tray; Linux: the desktop's tray, where it has one): a tooltip, the
// system's notification for a failure, and a click that brings the form to
// the front. Owned by its form; shown once made visible.
class TTrayIcon : public TComponent {
 public:
  explicit TTrayIcon(TForm* form);
  ~TTrayIcon() override;
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& hint);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Shows `text` titled `title` as the system's notification, with the
  // error icon. The last one stays readable below.
  void ShowBalloonHint(const std::string& title, const std::string& text);
  const std::string& BalloonTitle() const { return balloon_title_; }
  const std::string& BalloonHint() const { return balloon_hint_; }
  // The desktop shows it: visible, and the desktop has a notification area
  // that took it.
  bool Shown() const;
  TTrayIconHandle* Handle() const { return handle_.get(); }

 private:
  TForm* form_;
  std::unique_ptr<TTrayIconHandle> handle_;
  std::string hint_, balloon_title_, balloon_hint_;
  bool visible_ = false;
};

// The lines of `text` as the rich-text box holds them: CR LF, LF and a lone
// CR each end a line; the result separates lines with `lineEnd`.
std::string NormalizeLineEnds(const std::string& text, const std::string& lineEnd);
