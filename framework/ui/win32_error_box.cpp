// The error box on Win32: a modeless dialog of the system's dialog class,
// laid out as a message box (error icon, the text, OK), owned by a form,
// which it disables while it is open. It runs no loop of its own: the
// program's loop drives it, so a failure while it is open changes its text
// instead of opening a box inside its loop. Its text has the control ID a
// message box's text has (0xFFFF).
#include "framework/ui/win32_window.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x14;
constexpr int kMargin = 12;
constexpr int kButtonWidth = 75, kButtonHeight = 23;
constexpr int kTextWidthLimit = 480;  // a message box's text wraps at about this

HWND box = nullptr;
HWND box_owner = nullptr;

void Close() {
  HWND window = box, owner = box_owner;
  box = nullptr;
  box_owner = nullptr;
  // The owner first, so that it takes the activation back from the box.
  if (owner != nullptr && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
}

INT_PTR CALLBACK BoxProcedure(HWND, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: return TRUE;  // the focus to OK
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        Close();
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE: Close(); return TRUE;
    default: return FALSE;
  }
}

// An empty dialog with the shell's dialog font; the controls are made after.
std::vector<WORD> Template(DWORD style) {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
  header->style = style;
  words.push_back(0);  // no menu
  words.push_back(0);  // the dialog class
  words.push_back(0);  // no title yet
  words.push_back(8);  // points
  for (const wchar_t* c = L"MS Shell Dlg"; *c != L'\0'; ++c) words.push_back(static_cast<WORD>(*c));
  words.push_back(0);
  return words;
}

// Sizes the text, places icon, text and button, and sizes the box round
// them; a new box is centred on its owner (on the screen when that is not shown).
void Layout(bool centre) {
  HWND text = GetDlgItem(box, kTextId), button = GetDlgItem(box, IDOK);
  auto font = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
  const int length = GetWindowTextLengthW(text);
  std::wstring content(static_cast<size_t>(length) + 1, L'\0');
  content.resize(static_cast<size_t>(GetWindowTextW(text, content.data(), length + 1)));
  HDC dc = GetDC(text);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, kTextWidthLimit, 0};
  DrawTextW(dc, content.empty() ? L" " : content.c_str(), -1, &r,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_EDITCONTROL);
  SelectObject(dc, old);
  ReleaseDC(text, dc);
  const int icon = GetSystemMetrics(SM_CXICON);
  const int textLeft = kMargin + icon + kMargin;
  const int textHeight = std::max<int>(r.bottom, icon);
  const int clientWidth = std::max<int>(textLeft + r.right + kMargin, kButtonWidth + 2 * kMargin);
  const int clientHeight = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  SetWindowPos(GetDlgItem(box, kIconId), nullptr, kMargin, kMargin, icon, icon, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(text, nullptr, textLeft, kMargin, r.right, textHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(button, nullptr, clientWidth - kMargin - kButtonWidth, clientHeight - kMargin - kButtonHeight,
               kButtonWidth, kButtonHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT outer{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE)));
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (box_owner != nullptr && IsWindowVisible(box_owner) && !IsIconic(box_owner)) GetWindowRect(box_owner, &around);
  RECT now{};
  GetWindowRect(box, &now);
  int left = centre ? (around.left + around.right - width) / 2 : now.left;
  int top = centre ? (around.top + around.bottom - height) / 2 : now.top;
  left = std::clamp(left, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
  top = std::clamp(top, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
  SetWindowPos(box, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

HWND ErrorBoxWindow() { return box != nullptr && IsWindow(box) ? box : nullptr; }

void CloseErrorBoxWindow() { Close(); }

void ShowErrorBoxWindow(HWND owner, const std::string& title, const std::string& text) {
  if (ErrorBoxWindow() == nullptr) {
    box = nullptr;
    std::vector<WORD> dialog = Template(DS_SETFONT | DS_MODALFRAME | DS_3DLOOK | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    box = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(dialog.data()), owner,
                                     &BoxProcedure, 0);
    if (box == nullptr) return;
    auto font = static_cast<WPARAM>(SendMessageW(box, WM_GETFONT, 0, 0));
    HWND icon = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 0, 0, box,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIconId)), nullptr, nullptr);
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_ERROR))),
                 0);
    HWND label =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, 0, 0, 0,
                        box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), nullptr, nullptr);
    HWND ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                              box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), nullptr, nullptr);
    for (HWND child : {label, ok}) SendMessageW(child, WM_SETFONT, font, FALSE);
    SetWindowTextW(box, AnsiToWide(title).c_str());
    SetWindowTextW(label, AnsiToWide(text).c_str());
    box_owner = owner;
    Layout(true);
    // Modal to its form only: the program goes on, the form waits for OK.
    if (owner != nullptr) EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOW);
    SetFocus(ok);
    MessageBeep(MB_ICONERROR);
    return;
  }
  SetWindowTextW(box, AnsiToWide(title).c_str());
  SetWindowTextW(GetDlgItem(box, kTextId), AnsiToWide(text).c_str());
  Layout(false);
  InvalidateRect(box, nullptr, TRUE);
}
