// The form on a top-level Win32 window.
#include "framework/ui/backend.h"
#include "framework/ui/win32_window.h"
// after windows.h
#include <shellapi.h>
#undef ShellExecute  // ours, declared in form.h, is the framework's

namespace {

const char kFormClass[] = "TervolinForm";

void RegisterFormClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &TFormHandle::Procedure;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hIcon = ProgramIcon();
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = kFormClass;
  registered = RegisterClassExA(&wc) != 0;
}

TForm* FormOf(HWND window) { return reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

TControl* ControlOf(HWND child) {
  if (child == nullptr) return nullptr;
  return reinterpret_cast<TControl*>(GetWindowLongPtrA(child, GWLP_USERDATA));
}

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

}  // namespace

LRESULT CALLBACK TFormHandle::Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  TForm* form = FormOf(window);
  if (form == nullptr) return DefWindowProcA(window, msg, wParam, lParam);
  switch (msg) {
    case WM_POWERBROADCAST:
      // Every top-level window hears it: the main form tells the application.
      if (wParam == PBT_APMRESUMEAUTOMATIC && TUiBackend::Instance() != nullptr &&
          TUiBackend::Instance()->MainForm() == form)
        Application->Resumed();
      return TRUE;
    case WM_ENDSESSION:
      // The session ends, or Restart Manager closes the program for an
      // update (ENDSESSION_CLOSEAPP): the form closes now, as the system may
      // end the process once this returns.
      if (wParam) Application->RequestEnd();
      return 0;
    case WM_CLOSE:
      // Closing hides the form; it may be shown again. The main form's
      // closing ends the application's loop.
      ShowWindow(window, SW_HIDE);
      form->Closed();
      return 0;
    case DM_GETDEFID:
      // Enter presses the default button (the dialogue keys ask for it).
      for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* button = dynamic_cast<TButton*>(form->Components(i));
            button != nullptr && button->Default() && button->HandleAllocated())
          return MAKELRESULT(GetDlgCtrlID(Win32Window(button)), DC_HASDEFID);
      return 0;
    case WM_NEXTDLGCTL: {
      // A control asks for the focus to move, as in a dialogue: to the
      // window in wParam, or to the next or (wParam true) previous one.
      HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(window, GetFocus(), wParam != 0 ? TRUE : FALSE);
      if (next != nullptr) SetFocus(next);
      return 0;
    }
    case WM_COMMAND:
      // BN_CLICKED and STN_CLICKED are both 0: a button, a check box (already
      // toggled by the system) or a label with SS_NOTIFY was clicked.
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        if (TControl* control = ControlOf(reinterpret_cast<HWND>(lParam))) control->Click();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // Labels and check boxes: their own text colour on the form's background.
      if (TControl* control = ControlOf(reinterpret_cast<HWND>(lParam))) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, ToColorRef(control->Font().Color));
        SetBkColor(dc, ToColorRef(form->Color()));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(form->handle_->brush);
      }
      break;
    case WM_SETCURSOR:
      if (TControl* control = ControlOf(reinterpret_cast<HWND>(wParam));
          control != nullptr && LOWORD(lParam) == HTCLIENT && control->Cursor() != crDefault) {
        LPCSTR shape = control->Cursor() == crHandPoint ? reinterpret_cast<LPCSTR>(IDC_HAND)
                       : control->Cursor() == crIBeam   ? reinterpret_cast<LPCSTR>(IDC_IBEAM)
                                                        : reinterpret_cast<LPCSTR>(IDC_ARROW);
        SetCursor(LoadCursorA(nullptr, shape));
        return TRUE;
      }
      break;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, form->handle_->brush);
      return 1;
    }
    default: break;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

TForm::TForm(TComponent* owner) : TComponent(owner), handle_(std::make_unique<TFormHandle>()) {
  RegisterFormClass();
  font_.Name = kDefaultFontName;
  font_.PixelHeight = 11;
  // System menu and minimise; no maximise, no resizing frame. The form is
  // its own button on the task bar (WS_EX_APPWINDOW, no owner), so the
  // button, its thumbnail, Alt+Tab and Task View show the form itself.
  handle_->window =
      CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, kFormClass, "",
                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), this);
  SetColor(clBtnFace);
  SetFont(font_);
}

TForm::~TForm() {
  // The system destroys the controls' windows with the form's; the controls
  // themselves go with the component base afterwards and must see them gone.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* control = dynamic_cast<TControl*>(Components(i)); control != nullptr && control->Handle() != nullptr) {
      if (control->Handle()->window != nullptr) SetWindowLongPtrA(control->Handle()->window, GWLP_USERDATA, 0);
      control->Handle()->window = nullptr;
    }
  if (handle_->window != nullptr) {
    SetWindowLongPtrA(handle_->window, GWLP_USERDATA, 0);
    DestroyWindow(handle_->window);
  }
  if (handle_->font != nullptr) DeleteObject(handle_->font);
  if (handle_->own_brush) DeleteObject(handle_->brush);
}

std::string TForm::Caption() const {
  HWND window = Win32Window(this);
  if (window == nullptr) return {};
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void TForm::SetCaption(const std::string& caption) {
  if (HWND window = Win32Window(this)) SetWindowTextA(window, caption.c_str());
}

int TForm::Left() const { return Win32Window(this) ? WindowRect(Win32Window(this)).left : left_; }
int TForm::Top() const { return Win32Window(this) ? WindowRect(Win32Window(this)).top : top_; }
int TForm::Width() const {
  RECT r = Win32Window(this) ? WindowRect(Win32Window(this)) : RECT{0, 0, width_, height_};
  return r.right - r.left;
}
int TForm::Height() const {
  RECT r = Win32Window(this) ? WindowRect(Win32Window(this)) : RECT{0, 0, width_, height_};
  return r.bottom - r.top;
}

int TForm::ClientWidth() const {
  RECT r{};
  if (HWND window = Win32Window(this)) GetClientRect(window, &r);
  return r.right;
}
int TForm::ClientHeight() const {
  RECT r{};
  if (HWND window = Win32Window(this)) GetClientRect(window, &r);
  return r.bottom;
}

void TForm::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // The system places windows by their outer frame, as the form measures them.
  if (HWND window = Win32Window(this))
    SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetColor(TColor color) {
  color_ = color;
  if (handle_->own_brush) DeleteObject(handle_->brush);
  handle_->own_brush = (color >> 24) != 0xFF;
  handle_->brush =
      handle_->own_brush ? CreateSolidBrush(ToColorRef(color)) : GetSysColorBrush(static_cast<int>(color & 0xFF));
  if (HWND window = Win32Window(this)) InvalidateRect(window, nullptr, TRUE);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  if (handle_->font != nullptr) DeleteObject(handle_->font);
  handle_->font = MakeFont(font);
  if (HWND window = Win32Window(this)) SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(handle_->font), 0);
}

void TForm::Show() {
  DoCreate();
  HWND window = Win32Window(this);
  if (window == nullptr) return;
  UpdateTabOrder();
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  if (TControl* first = FirstInTabOrder(); first != nullptr) SetFocus(Win32Window(first));
}

void TForm::Close() {
  if (HWND window = Win32Window(this)) SendMessageA(window, WM_CLOSE, 0, 0);
}

bool TForm::Visible() const { return Win32Window(this) != nullptr && IsWindowVisible(Win32Window(this)); }

void TForm::UpdateTabOrder() {
  // The keyboard moves through a window's controls in their stacking order,
  // stopping at those with WS_TABSTOP (a label in the order too).
  HWND previous = HWND_TOP;
  for (TControl* control : TabOrderChain()) {
    HWND child = Win32Window(control);
    SetWindowLongA(child, GWL_STYLE, GetWindowLongA(child, GWL_STYLE) | WS_TABSTOP);
    SetWindowPos(Win32Window(control), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = Win32Window(control);
  }
}

bool ShellExecute(TForm* owner, const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, int showCommand) {
  HINSTANCE result = ShellExecuteA(owner != nullptr ? Win32Window(owner) : nullptr, verb.c_str(), file.c_str(),
                                   parameters.empty() ? nullptr : parameters.c_str(),
                                   directory.empty() ? nullptr : directory.c_str(), showCommand);
  return reinterpret_cast<INT_PTR>(result) > 32;
}
