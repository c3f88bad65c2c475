#include "framework/ui/win32_backend.h"
#include "framework/ui/win32_window.h"

#include <objbase.h>

#include <cstdio>
#include <exception>

namespace {

const char kApplicationClass[] = "TervolinApplication";
HWND application_window = nullptr;

LRESULT CALLBACK ApplicationProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETFOCUS:
      // Chosen on the task bar: the main form takes the keyboard.
      if (TUiBackend* backend = TUiBackend::Instance();
          backend != nullptr && backend->MainForm() != nullptr && backend->MainForm()->Visible())
        SetFocus(Win32Window(backend->MainForm()));
      return 0;
    case WM_ENDSESSION:
      if (wParam) Application->RequestEnd();  // log-off, shut-down, Restart Manager
      return 0;
    case WM_CLOSE:
      // Closed from the task bar: close the main form, which ends the loop.
      if (TUiBackend* backend = TUiBackend::Instance(); backend != nullptr && backend->MainForm() != nullptr)
        backend->MainForm()->Close();
      return 0;
    default: return DefWindowProcA(window, msg, wParam, lParam);
  }
}

// Forms of ours take the dialogue keys (Tab moves through the focus order),
// and so does the error box (Enter and Esc close it).
bool IsFormKey(MSG& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || msg.hwnd == nullptr) return false;
  HWND top = GetAncestor(msg.hwnd, GA_ROOT);
  if (top != nullptr && top == ErrorBoxWindow()) return IsDialogMessageW(top, &msg) != 0;
  char windowClass[32] = "";
  GetClassNameA(top, windowClass, sizeof windowClass);
  return lstrcmpA(windowClass, "TervolinForm") == 0 && IsDialogMessageA(top, &msg);
}

void Dispatch(MSG& msg) {
  if (IsFormKey(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

}  // namespace

HWND ApplicationWindow() { return application_window; }

HICON ProgramIcon() {
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
  return icon != nullptr ? icon : LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
}

TWin32Backend::TWin32Backend(bool offscreen) {
  // The shell (ShellExecute from the link label) may hand the request to COM
  // objects, which need COM on the calling thread: this one, the window's.
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &ApplicationProcedure;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hIcon = ProgramIcon();
  wc.lpszClassName = kApplicationClass;
  RegisterClassExA(&wc);
  // Never shown: it names the application and hears what the system tells
  // every top-level window. An offscreen user interface has none.
  if (!offscreen)
    application_window = CreateWindowExA(0, kApplicationClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                         GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  Application->SetBackend(this);
}

TWin32Backend::~TWin32Backend() {
  CloseErrorBoxWindow();
  FreeForms();
  if (Application->Backend() == this) Application->SetBackend(nullptr);
  if (application_window != nullptr) DestroyWindow(application_window);
  application_window = nullptr;
  if (com_) CoUninitialize();
}

void TWin32Backend::SetTitle(const std::string& title) {
  if (application_window != nullptr) SetWindowTextA(application_window, title.c_str());
}

// The platform pump dispatches what is posted to the thread, the forms' own
// messages included, but it ends at its marker, which Windows hands out
// before any mouse or key message: the user's input is dispatched here, from
// the loop below and from every pump made while a handler waits. Keys go
// through the forms' dialogue handling (Tab, Space on a button).
void TWin32Backend::ProcessEvents() {
  MSG msg;
  for (int i = 0; i < 256 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT); ++i) Dispatch(msg);
}

void TWin32Backend::Run() {
  TForm* main = MainForm();
  if (main == nullptr) return;
  quit_ = false;
  main->Show();
  // Until the program is told to end (the main form closed, Terminate): not
  // while the form is visible, for Windows hides it, as a window owned by
  // the application's window, whenever that one is minimised (the form's
  // minimise button, the task bar, "Show desktop").
  while (!quit_) {
    platform::WaitMessage(-1);
    try {
      ProcessEvents();
      platform::DispatchPending();
    } catch (...) {
      Application->HandleException(nullptr, std::current_exception());
    }
    MSG msg;
    if (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) break;
  }
}

void TWin32Backend::Quit() {
  quit_ = true;
  PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes GetMessage
}

void TWin32Backend::ShowError(TObject* sender, const std::string& title, const std::string& text) {
  TForm* form = FormOf(sender);
  ShowErrorBoxWindow(form != nullptr ? Win32Window(form) : nullptr, title, text);
}

bool TWin32Backend::ErrorBoxOpen() const { return ErrorBoxWindow() != nullptr; }

void TWin32Backend::CloseErrorBox() { CloseErrorBoxWindow(); }

namespace {
BOOL CALLBACK EndBox(HWND window, LPARAM) {
  char windowClass[16] = "";
  GetClassNameA(window, windowClass, sizeof windowClass);
  if (lstrcmpA(windowClass, "#32770") == 0) EndDialog(window, IDCANCEL);
  return TRUE;
}
}  // namespace

// The error box, and any other dialogue of this thread (ended, their loops return).
void TWin32Backend::CloseModalBoxes() {
  CloseErrorBoxWindow();
  EnumThreadWindows(GetCurrentThreadId(), &EndBox, 0);
}

std::unique_ptr<TUiBackend> CreateUiBackend(int& /*argc*/, char** /*argv*/, bool offscreen) {
  return std::make_unique<TWin32Backend>(offscreen);
}

std::string MissingDisplayReason() { return {}; }  // the desktop is always there

// The window's own program runs --once as cheaply (user32 and gdi32 are
// mapped into every process anyway), and the console twin is for consoles.
void HandOverToConsoleTwin() {}

bool HasWindow() { return true; }

// A window program has no console of its own. Started from a command prompt
// without redirection, its text goes to that prompt's console; output that
// was redirected keeps its file or pipe. Only the options that print and
// end attach: a window tied to the prompt's console would end with it
// (closing it, Ctrl+C there). A console program (tervolin-cli.exe) has its
// streams already and attaches nothing.
void UseStarterConsole() {
  static const bool attached = [] {
    const bool haveOut = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool haveErr = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if ((haveOut && haveErr) || !AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    if (!haveOut) std::freopen("CONOUT$", "w", stdout);
    if (!haveErr) std::freopen("CONOUT$", "w", stderr);
    return true;
  }();
  (void)attached;
}
