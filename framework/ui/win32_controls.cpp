// The controls on Win32's own controls: static text, buttons, check boxes
// and the system's rich-edit control, children of their form's window.
#include "framework/exception.h"
#include "framework/ui/win32_window.h"
// after windows.h
#include <richedit.h>

#include <algorithm>

namespace {

std::unique_ptr<TControlHandle> MakeChild(TForm* form, const char* windowClass, DWORD style, DWORD exStyle = 0) {
  auto handle = std::make_unique<TControlHandle>();
  handle->window = CreateWindowExA(exStyle, windowClass, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   Win32Window(form), nullptr, GetModuleHandleA(nullptr), nullptr);
  return handle;
}

// A library of the system from the system folder only: one of the same name
// beside the program (a Downloads folder) or in the working folder is never
// taken.
HMODULE LoadSystemLibrary(const char* name) {
  HMODULE library = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return library;
  // Windows 7 without its loader update knows no search flags: the full path.
  char folder[MAX_PATH] = "";
  const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::string path = std::string(folder, n) + "\\" + name;
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The rich-edit control lives in a library of the system, loaded on first use.
std::unique_ptr<TControlHandle> MakeRichEdit(TForm* form) {
  static HMODULE library = LoadSystemLibrary("riched20.dll");
  if (library == nullptr) throw Exception("The rich-text box cannot be made: riched20.dll is missing");
  auto handle = std::make_unique<TControlHandle>();
  handle->window = CreateWindowExW(WS_EX_CLIENTEDGE, L"RichEdit20W", L"",
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                                   0, 0, 0, 0, Win32Window(form), nullptr, GetModuleHandleA(nullptr), nullptr);
  if (handle->window == nullptr) throw Exception("The rich-text box cannot be made");
  return handle;
}

std::string WindowText(HWND window) {
  if (window == nullptr) return {};
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

RECT BoundsInParent(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The rich-edit control's whole text as UTF-16, line ends as CR LF.
std::wstring RichText(HWND window) {
  GETTEXTLENGTHEX length{GTL_USECRLF | GTL_NUMCHARS | GTL_PRECISE, 1200};
  auto size = static_cast<size_t>(SendMessageW(window, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
  std::wstring text(size + 1, L'\0');
  GETTEXTEX get{};
  get.cb = static_cast<DWORD>((size + 1) * sizeof(wchar_t));
  get.flags = GT_USECRLF;
  get.codepage = 1200;
  auto got = static_cast<size_t>(SendMessageW(window, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                              reinterpret_cast<LPARAM>(text.data())));
  text.resize(std::min(got, size));
  return text;
}

}  // namespace

TControl::TControl(TForm* form, std::unique_ptr<TControlHandle> handle)
    : TComponent(form), form_(form), handle_(std::move(handle)) {
  if (form != nullptr) font_ = form->Font();
  // The form finds the control behind a child's notices through this word.
  if (handle_->window != nullptr) SetWindowLongPtrA(handle_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TControl::~TControl() {
  if (handle_->window != nullptr) {
    SetWindowLongPtrA(handle_->window, GWLP_USERDATA, 0);
    DestroyWindow(handle_->window);
  }
  if (handle_->font != nullptr) DeleteObject(handle_->font);
}

bool TControl::HandleAllocated() const { return Win32Window(this) != nullptr; }

int TControl::Left() const { return Win32Window(this) ? BoundsInParent(Win32Window(this)).left : 0; }
int TControl::Top() const { return Win32Window(this) ? BoundsInParent(Win32Window(this)).top : 0; }
int TControl::Width() const {
  RECT r = Win32Window(this) ? BoundsInParent(Win32Window(this)) : RECT{};
  return r.right - r.left;
}
int TControl::Height() const {
  RECT r = Win32Window(this) ? BoundsInParent(Win32Window(this)) : RECT{};
  return r.bottom - r.top;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (HWND window = Win32Window(this)) MoveWindow(window, left, top, width, height, TRUE);
  AdjustSize();
}

bool TControl::Visible() const {
  return Win32Window(this) != nullptr && (GetWindowLongA(Win32Window(this), GWL_STYLE) & WS_VISIBLE) != 0;
}
void TControl::SetVisible(bool visible) {
  if (HWND window = Win32Window(this)) ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}
bool TControl::Enabled() const { return Win32Window(this) != nullptr && IsWindowEnabled(Win32Window(this)); }
void TControl::SetEnabled(bool enabled) {
  if (HWND window = Win32Window(this)) EnableWindow(window, enabled ? TRUE : FALSE);
}

void TControl::ApplyFont() {
  HWND window = Win32Window(this);
  if (window == nullptr) return;
  HFONT old = handle_->font;
  handle_->font = MakeFont(font_);
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(handle_->font), TRUE);
  if (old != nullptr) DeleteObject(old);
  if (dynamic_cast<TRichEdit*>(this) != nullptr) {
    // The rich-edit control keeps its colour in its character format.
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR;
    format.crTextColor = ToColorRef(font_.Color);
    SendMessageW(window, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
    SendMessageW(window, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  }
  InvalidateRect(window, nullptr, TRUE);
}

void TControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;  // the form sets it when the mouse is over the control
}

void TControl::SimulateClick() {
  HWND window = Win32Window(this);
  if (window == nullptr || !IsWindowEnabled(window)) return;
  char windowClass[16] = "";
  GetClassNameA(window, windowClass, sizeof windowClass);
  if (lstrcmpiA(windowClass, "Button") == 0) {
    SendMessageA(window, BM_CLICK, 0, 0);  // a check box toggles, then its parent hears of it
  } else {
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
  }
}

// ---- TLabel

TLabel::TLabel(TForm* form) : TControl(form, MakeChild(form, "STATIC", SS_LEFT | SS_NOTIFY | SS_NOPREFIX)) {
  ApplyFont();
  AdjustSize();
}

void TLabel::ShowCaption() {
  if (HWND window = Win32Window(this))
    SetWindowTextW(window, (utf8_ ? Utf8ToWide(caption_) : AnsiToWide(caption_)).c_str());
}

void TLabel::AdjustSize() {
  HWND window = Win32Window(this);
  if (!auto_size_ || window == nullptr) return;
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, Handle()->font);
  RECT r{0, 0, 0, 0};
  const std::wstring text =
      caption_.empty() ? std::wstring(L" ") : utf8_ ? Utf8ToWide(caption_) : AnsiToWide(caption_);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  SetWindowPos(window, nullptr, 0, 0, caption_.empty() ? 0 : r.right, r.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- TButton

TButton::TButton(TForm* form) : TControl(form, MakeChild(form, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP)) {
  ApplyFont();
}

std::string TButton::Caption() const { return WindowText(Win32Window(this)); }
void TButton::SetCaption(const std::string& caption) {
  if (HWND window = Win32Window(this)) SetWindowTextA(window, caption.c_str());
}

// ---- TCheckBox

TCheckBox::TCheckBox(TForm* form) : TControl(form, MakeChild(form, "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP)) {
  ApplyFont();
}

std::string TCheckBox::Caption() const { return WindowText(Win32Window(this)); }
void TCheckBox::SetCaption(const std::string& caption) {
  if (HWND window = Win32Window(this)) SetWindowTextA(window, caption.c_str());
}
bool TCheckBox::Checked() const {
  return Win32Window(this) != nullptr && SendMessageA(Win32Window(this), BM_GETCHECK, 0, 0) == BST_CHECKED;
}
void TCheckBox::SetChecked(bool checked) {
  if (HWND window = Win32Window(this)) SendMessageA(window, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// ---- TRichEdit
//
// The box shows the bytes in the system's ANSI code page. That road is not
// a round trip for every byte: a double-byte code page pairs a lead byte
// with the next one (or drops it at the end), and the control may turn
// control characters into breaks of its own. The text carries the quote on
// to the mail, so the box keeps the bytes it was given beside the text it
// then held: while the control still holds that text, the bytes are its
// text; once something else changed it, its text is read back through the
// code page.

TRichEdit::TRichEdit(TForm* form) : TControl(form, MakeRichEdit(form)) {
  SendMessageW(Win32Window(this), EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ToColorRef(clWindow)));
  ApplyFont();
}

std::string TRichEdit::Text() const {
  HWND window = Win32Window(this);
  if (window == nullptr) return {};
  std::wstring now = RichText(window);
  if (now == Handle()->shown) return Handle()->bytes;
  return NormalizeLineEnds(WideToAnsi(now), "\r\n");
}

void TRichEdit::SetText(const std::string& text) {
  HWND window = Win32Window(this);
  if (window == nullptr) return;
  Handle()->bytes = NormalizeLineEnds(text, "\r\n");
  std::wstring wide = AnsiToWide(Handle()->bytes);
  SETTEXTEX set{ST_DEFAULT, 1200};
  SendMessageW(window, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&set), reinterpret_cast<LPARAM>(wide.c_str()));
  Handle()->shown = RichText(window);
}

bool TRichEdit::ReadOnly() const {
  return Win32Window(this) != nullptr && (GetWindowLongA(Win32Window(this), GWL_STYLE) & ES_READONLY) != 0;
}
void TRichEdit::SetReadOnly(bool readOnly) {
  if (HWND window = Win32Window(this)) SendMessageW(window, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
}
