// The Win32 side of forms and controls: the windows behind them. For the
// Win32 backend's files and for tests that look at the windows themselves.
#pragma once

// The framework's headers before windows.h: their names (WM_TIMER, ...)
// would otherwise meet windows.h's macros of the same names.
#include "framework/application.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // keeps the shell's ShellExecute macro out of form.h's way
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

struct TControlHandle {
  HWND window = nullptr;  // null once destroyed (with its form or alone)
  HFONT font = nullptr;   // owned
  // The rich-text box: the bytes last set, and the wide text the control
  // held right after (see win32_controls.cpp).
  std::string bytes;
  std::wstring shown;
};

struct TTrayIconHandle {
  HWND window = nullptr;  // hears the icon's clicks and the shell's restart
  bool added = false;     // the shell holds the icon
};

struct TFormHandle {
  HWND window = nullptr;
  HFONT font = nullptr;    // owned
  HBRUSH brush = nullptr;  // the background; owned unless a system colour's
  bool own_brush = false;
  static LRESULT CALLBACK Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
};

inline HWND Win32Window(const TControl* control) {
  return control->Handle() != nullptr ? control->Handle()->window : nullptr;
}
inline HWND Win32Window(const TForm* form) { return form->Handle() != nullptr ? form->Handle()->window : nullptr; }

// A colour as the system draws it (system colours resolved).
COLORREF ToColorRef(TColor color);
// The 8-bit text in the ANSI code page and back.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// A font as the controls use it, made for the screen. The caller owns it.
HFONT MakeFont(const TFont& font);
// The application's hidden window: it carries the application's title and
// hears what the system tells every top-level window; the forms have no
// owner (each is its own button on the task bar).
HWND ApplicationWindow();

// The one error box (win32_error_box.cpp): shown owned by `owner` (which it
// disables while open), or, while open, given the new title and text; null
// when none is open.
void ShowErrorBoxWindow(HWND owner, const std::string& title, const std::string& text);
HWND ErrorBoxWindow();
void CloseErrorBoxWindow();

// The program file's own icon (icon resource 1, packaging/windows/tervolin.rc.in)
// for the task bar and the caption; Windows' default for a program without one.
HICON ProgramIcon();
