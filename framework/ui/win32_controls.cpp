// The controls on Win32's own controls: static text, buttons, check boxes
// and the system's rich-edit control, children of their form's window.
#include "framework/exception.h"
#include "framework/ui/win32_window.h"
// after windows.h
#include <initguid.h>  // the accessibility GUIDs defined here, nothing linked
#include <oleacc.h>
#include <richedit.h>
#include <shellapi.h>
#undef ShellExecute  // ours, declared in form.h, is the framework's

#include <algorithm>
#include <iterator>

namespace {

// Every control gets an ID of its own (the dialogue keys and tools name
// controls by it); 1 and 2 are IDOK and IDCANCEL, which Enter and Esc send.
HMENU NextControlId() {
  static int next = 100;
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(next++));
}

std::unique_ptr<TControlHandle> MakeChild(TForm* form, const char* windowClass, DWORD style, DWORD exStyle = 0) {
  auto handle = std::make_unique<TControlHandle>();
  handle->window = CreateWindowExA(exStyle, windowClass, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   Win32Window(form), NextControlId(), GetModuleHandleA(nullptr), nullptr);
  return handle;
}

// The rich-text box leaves Tab, Enter and Esc to the form's dialogue keys:
// in a dialogue it would keep Tab for itself (the focus never left it) and
// close its parent on Esc, which for the main form ends the program.
LRESULT CALLBACK RichEditKeys(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropA(window, "TervolinProc"));
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = CallWindowProcW(original, window, msg, wParam, lParam);
      code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
      return code;
    }
    case WM_KEYDOWN:
    case WM_CHAR:
      if (wParam == VK_ESCAPE || wParam == VK_TAB || wParam == VK_RETURN) return 0;
      break;
    case WM_NCDESTROY: RemovePropA(window, "TervolinProc"); break;
    default: break;
  }
  return CallWindowProcW(original, window, msg, wParam, lParam);
}

// A label in the focus order (a link): Enter and Space click it, and it
// shows the focus with the system's dotted frame.
LRESULT CALLBACK LabelKeys(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropA(window, "TervolinProc"));
  auto* control = reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (msg) {
    case WM_GETDLGCODE:
      if (lParam != 0 && reinterpret_cast<MSG*>(lParam)->message == WM_KEYDOWN &&
          reinterpret_cast<MSG*>(lParam)->wParam == VK_RETURN)
        return DLGC_WANTMESSAGE;
      return CallWindowProcW(original, window, msg, wParam, lParam);
    case WM_KEYDOWN:
      if ((wParam == VK_RETURN || wParam == VK_SPACE) && control != nullptr) {
        control->Click();
        return 0;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(window, nullptr, TRUE); break;
    case WM_NCDESTROY: RemovePropA(window, "TervolinProc"); break;
    case WM_PAINT: {
      LRESULT result = CallWindowProcW(original, window, msg, wParam, lParam);
      if (GetFocus() == window) {
        HDC dc = GetDC(window);
        RECT r{};
        GetClientRect(window, &r);
        DrawFocusRect(dc, &r);
        ReleaseDC(window, dc);
      }
      return result;
    }
    default: break;
  }
  return CallWindowProcW(original, window, msg, wParam, lParam);
}

// A Unicode procedure in front of the control's own, so text set in UTF-16
// reaches it whole.
void Subclass(HWND window, WNDPROC procedure) {
  LONG_PTR original = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  SetPropA(window, "TervolinProc", reinterpret_cast<HANDLE>(original));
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
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0,
                                   0, 0, 0, Win32Window(form), NextControlId(), GetModuleHandleA(nullptr), nullptr);
  if (handle->window == nullptr) throw Exception("The rich-text box cannot be made");
  Subclass(handle->window, &RichEditKeys);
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
  auto got = static_cast<size_t>(
      SendMessageW(window, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get), reinterpret_cast<LPARAM>(text.data())));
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

// Told to screen readers through the accessibility run-time's property
// service (oleacc, by COM: nothing is imported), which names the control's
// accessible object; without it a reader names the control by its text.
void TControl::SetAccessibleName(const std::string& name) {
  accessible_name_ = name;
  HWND window = Win32Window(this);
  if (window == nullptr) return;
  IAccPropServices* service = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&service))))
    return;
  std::wstring wide = AnsiToWide(name);
  service->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, wide.c_str());
  service->Release();
}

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
  if (HWND window = Win32Window(this)) Subclass(window, &LabelKeys);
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
  const std::wstring text = caption_.empty() ? std::wstring(L" ") : utf8_ ? Utf8ToWide(caption_) : AnsiToWide(caption_);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  SetWindowPos(window, nullptr, 0, 0, caption_.empty() ? 0 : r.right, r.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- TButton

TButton::TButton(TForm* form) : TControl(form, MakeChild(form, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP)) { ApplyFont(); }

std::string TButton::Caption() const { return WindowText(Win32Window(this)); }

void TButton::SetDefault(bool isDefault) {
  default_ = isDefault;
  if (HWND window = Win32Window(this))
    SendMessageA(window, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}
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

// ---- TTrayIcon
//
// One icon (ID 1) of a window of its own, which hears the icon's clicks
// and "TaskbarCreated" (the shell restarted and forgot its icons).

namespace {

constexpr UINT kTrayMessage = WM_APP + 7;

NOTIFYICONDATAW TrayData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  return data;
}

void CopyWide(wchar_t* to, size_t room, const std::string& text) {
  const std::wstring wide = AnsiToWide(text);
  const size_t n = std::min(wide.size(), room - 1);
  wide.copy(to, n);
  to[n] = L'\0';
}

bool AddTrayIcon(HWND window, const std::string& hint) {
  NOTIFYICONDATAW data = TrayData(window);
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = ProgramIcon();
  CopyWide(data.szTip, std::size(data.szTip), hint);
  return Shell_NotifyIconW(NIM_ADD, &data) != 0;
}

LRESULT CALLBACK TrayProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  static const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  auto* tray = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (tray != nullptr && msg == kTrayMessage &&
      (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_LBUTTONDBLCLK || LOWORD(lParam) == NIN_SELECT ||
       LOWORD(lParam) == NIN_KEYSELECT)) {
    if (auto* form = dynamic_cast<TForm*>(tray->Owner()); form != nullptr && Win32Window(form) != nullptr) {
      ShowWindow(Win32Window(form), IsIconic(Win32Window(form)) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(Win32Window(form));
    }
    return 0;
  }
  if (tray != nullptr && msg == taskbarCreated && tray->Visible()) {
    tray->Handle()->added = AddTrayIcon(window, tray->Hint());
    return 0;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

}  // namespace

TTrayIcon::TTrayIcon(TForm* form) : TComponent(form), form_(form), handle_(std::make_unique<TTrayIconHandle>()) {
  static const bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TrayProcedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TervolinTray";
    return RegisterClassExA(&wc) != 0;
  }();
  (void)registered;
  // A hidden top-level window, not a message-only one: "TaskbarCreated" is
  // broadcast to top-level windows.
  handle_->window = CreateWindowExA(0, "TervolinTray", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
  if (handle_->window != nullptr) SetWindowLongPtrA(handle_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TTrayIcon::~TTrayIcon() {
  SetVisible(false);
  if (handle_->window != nullptr) DestroyWindow(handle_->window);
}

void TTrayIcon::SetHint(const std::string& hint) {
  hint_ = hint;
  if (!handle_->added) return;
  NOTIFYICONDATAW data = TrayData(handle_->window);
  data.uFlags = NIF_TIP;
  CopyWide(data.szTip, std::size(data.szTip), hint);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TTrayIcon::SetVisible(bool visible) {
  visible_ = visible;
  if (handle_->window == nullptr) return;
  if (visible && !handle_->added) {
    handle_->added = AddTrayIcon(handle_->window, hint_);
  } else if (!visible && handle_->added) {
    NOTIFYICONDATAW data = TrayData(handle_->window);
    Shell_NotifyIconW(NIM_DELETE, &data);
    handle_->added = false;
  }
}

void TTrayIcon::ShowBalloonHint(const std::string& title, const std::string& text) {
  balloon_title_ = title;
  balloon_hint_ = text;
  if (!handle_->added) return;
  NOTIFYICONDATAW data = TrayData(handle_->window);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_ERROR;
  CopyWide(data.szInfoTitle, std::size(data.szInfoTitle), title);
  CopyWide(data.szInfo, std::size(data.szInfo), text);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool TTrayIcon::Shown() const { return handle_->added; }
