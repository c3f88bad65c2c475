// The message queue on Windows is the thread's own window-message queue: a
// hidden window is a message-only window of a registered class whose two
// extra words hold the user word and the procedure; posts, timers and socket
// notices are real window messages, and a wait blocks in
// MsgWaitForMultipleObjectsEx. The window-system messages of the program's
// own windows go through the same pump, so a GUI loop needs nothing else.
#include "platform/win32_native.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/message_queue.h"
#include "platform/pump_hook.h"

namespace platform {

static_assert(WM_TIMER == native::kWmTimer && WM_USER == native::kWmUser);

namespace {

constexpr int kWordOffset = 0;                          // the user word
constexpr int kProcOffset = sizeof(LONG_PTR);           // the procedure
constexpr UINT kPumpMarker = native::kWmUser + 0x7f00;  // to the thread's marker window only
// Dispatched by a pump whose marker could not be posted (a full queue): as
// many as the system queues at most, so the queue empties and the next pump
// can mark its end again.
constexpr int kUnmarkedBatch = 10000;

::HWND Native(HWND window) { return reinterpret_cast<::HWND>(window); }
HWND Ours(::HWND window) { return reinterpret_cast<HWND>(window); }

// A procedure that throws is not unwound through the system's dispatcher
// (32-bit code cannot unwind through frames it has no tables for): the
// exception is kept here and raised again by the pump that dispatched it.
thread_local std::exception_ptr pending_exception;

::LRESULT CALLBACK HiddenWindowProc(::HWND hwnd, ::UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, kProcOffset, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // The window's own procedure sees what the program sends it (timer ticks,
  // WM_USER and above); the system's housekeeping stays with the system.
  auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, kProcOffset));
  bool ours = msg == native::kWmTimer || msg >= native::kWmUser;
  if (proc == nullptr || !ours || pending_exception) return DefWindowProcA(hwnd, msg, wParam, lParam);
  try {
    return proc(Ours(hwnd), msg, wParam, lParam);
  } catch (...) {
    pending_exception = std::current_exception();
    return 0;
  }
}

void RaisePending() {
  if (pending_exception) std::rethrow_exception(std::exchange(pending_exception, nullptr));
}

bool EnsureClass(const char* className) {
  static std::mutex mutex;
  static std::set<std::string> registered;
  std::lock_guard<std::mutex> lock(mutex);
  if (registered.count(className)) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HiddenWindowProc;
  wc.cbWndExtra = 2 * sizeof(LONG_PTR);
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = className;
  if (RegisterClassExA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  registered.insert(className);
  return true;
}

// Pumps nest (a procedure may pump again); each pump ends at its own marker.
// Markers are posted in increasing order and come out in that order, so a
// nested pump that takes an outer pump's marker has also ended that pump.
// The marker goes to a hidden window of the thread, not to the thread: a
// modal loop (a message box, a window being dragged) throws thread messages
// away but dispatches window messages, and the window notes the marker.
thread_local std::uint64_t next_marker = 0;
thread_local std::uint64_t last_marker_seen = 0;
thread_local ::HWND marker_window = nullptr;

void NoteMarker(WPARAM marker) {
  if (marker > last_marker_seen) last_marker_seen = marker;
}

::LRESULT CALLBACK MarkerWindowProc(::HWND hwnd, ::UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
  if (msg == kPumpMarker) {
    NoteMarker(wParam);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

::HWND MarkerWindow() {
  if (marker_window != nullptr && ::IsWindow(marker_window)) return marker_window;
  static const char kClass[] = "TervolinPumpMarker";
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MarkerWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExA(&wc);  // fails harmlessly once registered
  marker_window = CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, native::MessageOnlyParent(), nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
  return marker_window;
}

void Dispatch(MSG& m) {
  TranslateMessage(&m);
  DispatchMessageA(&m);
  RaisePending();
}

void Pump() {
  std::uint64_t marker = ++next_marker;
  // Messages posted while this runs (also by the procedures it calls) wait
  // for the next pump: the marker goes in behind what is queued now.
  ::HWND window = MarkerWindow();
  const bool marked = window != nullptr && PostMessageA(window, kPumpMarker, static_cast<WPARAM>(marker), 0) != 0;
  // Unmarked (the queue is full): dispatching goes on, a bounded batch.
  int unmarked_left = kUnmarkedBatch;
  MSG m;
  while (last_marker_seen < marker && (marked || unmarked_left-- > 0) && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.hwnd == window && m.message == kPumpMarker) {
      NoteMarker(m.wParam);
      continue;
    }
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));  // for the loop that owns the quit
      return;
    }
    Dispatch(m);
  }
  // Timer and paint messages are made when nothing is posted, so they come
  // after the marker; each due timer once, each invalid window once.
  for (UINT kind : {static_cast<UINT>(WM_TIMER), static_cast<UINT>(WM_PAINT)}) {
    for (int i = 0; i < 256 && PeekMessageA(&m, nullptr, kind, kind, PM_REMOVE); ++i) Dispatch(m);
  }
}

}  // namespace

HWND CreateWindowEx(const char* className, WNDPROC proc) {
  if (proc == nullptr || className == nullptr || !EnsureClass(className)) return nullptr;
  ::HWND hwnd = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, native::MessageOnlyParent(), nullptr,
                                GetModuleHandleA(nullptr), reinterpret_cast<void*>(proc));
  return Ours(hwnd);
}

bool DestroyWindow(HWND window) { return window != nullptr && ::DestroyWindow(Native(window)) != 0; }

LPARAM SetWindowLong(HWND window, LPARAM value) {
  if (!IsWindow(window)) return 0;
  return SetWindowLongPtrA(Native(window), kWordOffset, value);
}

LPARAM GetWindowLong(HWND window) {
  if (!IsWindow(window)) return 0;
  return GetWindowLongPtrA(Native(window), kWordOffset);
}

LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(Native(window), msg, wParam, lParam);
}

bool IsWindow(HWND window) { return window != nullptr && ::IsWindow(Native(window)) != 0; }

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return window != nullptr && PostMessageA(Native(window), msg, wParam, lParam) != 0;
}

bool SetTimer(HWND window, WPARAM id, UINT elapseMs) {
  // Windows would round 0 up to its minimum; the queue refuses it on every system.
  if (window == nullptr || elapseMs == 0) return false;
  return ::SetTimer(Native(window), id, elapseMs, nullptr) != 0;
}

bool KillTimer(HWND window, WPARAM id) { return window != nullptr && ::KillTimer(Native(window), id) != 0; }

void DispatchPending() { Pump(); }

void PumpMessages() {
  Pump();
  RunPumpHook();
}

bool WaitMessage(int timeoutMs) {
  DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  // MWMO_INPUTAVAILABLE: also input that an earlier peek saw but left queued.
  DWORD rc = MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  return rc == WAIT_OBJECT_0;
}

// The Windows queue is no descriptor: a GUI loop on Windows runs this queue
// itself (it is the thread's window-message queue).
int QueueDescriptor() { return -1; }

// Socket notices come from WSAAsyncSelect as window messages; there are no
// descriptors to watch.
bool WatchDescriptor(int, unsigned, DescriptorReady, void*) { return false; }

namespace {
std::atomic<HWND> end_window{nullptr};
std::atomic<UINT> end_msg{0};
std::atomic<bool> end_requested{false};

// Runs on a thread of the system's: posting is all it may do.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (end_requested.exchange(true)) return FALSE;  // the second: the default, the end
  return PostMessage(end_window.load(), end_msg.load(), event, 0) ? TRUE : FALSE;
}
}  // namespace

// The session's end and Restart Manager speak to the top-level windows
// (WM_QUERYENDSESSION, WM_ENDSESSION), which the user interface answers; a
// console's Ctrl+C comes here.
bool NotifyOnEndRequest(HWND window, UINT msg) {
  if (window == nullptr) return false;
  end_window.store(window);
  end_msg.store(msg);
  return SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != 0;
}

}  // namespace platform
