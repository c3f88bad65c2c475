// The window tests' helpers on Win32: real windows (under Wine in the
// cross build's tests), message boxes found among the thread's windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "framework/application.h"
#include "framework/ui/backend.h"
#include "platform/message_queue.h"
#include "tests/app/png_writer.h"
#include "tests/app/ui_fixture.h"
// after the framework's headers
#include "framework/ui/win32_window.h"

namespace {

// Real windows: the tests click them and take their picture.
[[maybe_unused]] ::testing::Environment* const ui_environment = AddUiEnvironment(/*offscreen=*/false);

// The buffer has one extra place for the terminator; GetWindowTextA returns the length without it,
// and the resize cuts it off.
std::string Text(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Actions waiting for their timers, keyed by timer id. There is no lock: the timers call back on
// the thread that set them, while it dispatches messages.
std::vector<std::pair<UINT_PTR, std::function<void()>>> later;

void CALLBACK RunLater(HWND, UINT, UINT_PTR id, DWORD) {
  // A Win32 timer repeats until killed. Killing it before the action runs keeps an action that
  // pumps messages from being called for the same timer again.
  KillTimer(nullptr, id);
  for (auto it = later.begin(); it != later.end(); ++it)
    if (it->first == id) {
      // Moved out and erased before the call, because the action may queue another one or pump
      // messages that run another; either changes `later` and would invalidate `it`.
      std::function<void()> action = std::move(it->second);
      later.erase(it);
      action();
      return;
    }
}

}  // namespace

namespace {
BOOL CALLBACK CollectBox(HWND window, LPARAM found) {
  char windowClass[16] = "";
  GetClassNameA(window, windowClass, sizeof windowClass);
  // "#32770" is the system's window class for dialogs, message boxes included, so any other
  // visible dialog of the thread is collected too.
  if (lstrcmpA(windowClass, "#32770") == 0 && IsWindowVisible(window))
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  return TRUE;
}

// Sees the calling thread's windows only, so it has to run on the thread that opened the box, for
// instance from a timer while the box's own loop runs.
std::vector<HWND> BoxWindows() {
  std::vector<HWND> found;
  EnumThreadWindows(GetCurrentThreadId(), &CollectBox, reinterpret_cast<LPARAM>(&found));
  return found;
}
}  // namespace

std::vector<ErrorBoxOnScreen> ErrorBoxesOnScreen() {
  std::vector<ErrorBoxOnScreen> found;
  for (HWND box : BoxWindows()) {
    char text[4096] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's message
    HWND owner = GetWindow(box, GW_OWNER);
    // A message box disables its owner while it is open, so a disabled owner is read as modality;
    // a box without an owner reports false.
    found.push_back({Text(box), text, owner, owner != nullptr && !IsWindowEnabled(owner)});
  }
  return found;
}

const void* ToolkitWindow(const TForm* form) { return Win32Window(form); }

void PressOkInErrorBox() {
  // Sends the command that a click on OK would send. The handles were collected beforehand, so
  // closing a box does not disturb the enumeration.
  for (HWND box : BoxWindows()) SendMessageA(box, WM_COMMAND, IDOK, 0);
}

bool RunUiUntil(const std::function<bool()>& done, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::WaitMessage(20);
    try {
      platform::PumpMessages();  // the user's input too, as a waiting handler's loop runs it
    } catch (...) {
      // An exception that leaves a handler goes to the application's handler, where CapturedErrors
      // or the error box meets it, and the loop carries on.
      Application->HandleException(nullptr, std::current_exception());
    }
  }
  return true;
}

void RunLaterInToolkit(int delayMs, std::function<void()> action) {
  // Without a window, SetTimer ignores the id passed in and returns a new one, which becomes the
  // key. The callback cannot come before the entry is stored, since this thread has to dispatch
  // messages first.
  UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(delayMs), &RunLater);
  if (id != 0) later.emplace_back(id, std::move(action));
}

// The asking thread writes the figures while the window's thread reads them, hence the atomics;
// `window` is set before the thread starts and not changed afterwards.
struct ResponsivenessProbe::Impl {
  HWND window = nullptr;
  std::thread asker;
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::atomic<int> longest{0};
  std::atomic<int> longest_at{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<bool> hung{false};
  std::atomic<bool> finished{false};
};

ResponsivenessProbe::ResponsivenessProbe(TForm* form) : impl_(std::make_unique<Impl>()) {
  impl_->window = Win32Window(form);
  impl_->asker = std::thread([impl = impl_.get()] {
    while (!impl->stop) {
      const auto start = std::chrono::steady_clock::now();
      DWORD_PTR result = 0;
      // WM_NULL does nothing, but the call returns an answer only once the window's thread takes
      // in messages. Zero means a failure, a window held to be hung, or 10 s without an answer.
      const bool answered =
          SendMessageTimeoutA(impl->window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 10000, &result) != 0;
      const int took = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      // Unanswered questions count as well: one that runs into the timeout records about 10000 ms.
      // This thread alone writes `longest`, so comparing and then storing is enough.
      if (took > impl->longest) {
        impl->longest = took;
        impl->longest_at = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - impl->start)
                .count());
      }
      if (answered) ++impl->answers;
      if (!answered || IsHungAppWindow(impl->window)) impl->hung = true;
      // The pause follows the answer, so a round trip of 5 ms gives a question about every 25 ms.
      Sleep(20);
    }
    impl->finished = true;
  });
}

ResponsivenessProbe::~ResponsivenessProbe() { Stop(); }
void ResponsivenessProbe::Stop() {
  // Set before the loop below, so the asker leaves after its current question. That loop's 15 s
  // outlast the question's 10 s timeout.
  impl_->stop = true;
  // The last question waits for this thread's messages: answer it.
  RunUiUntil([this] { return impl_->finished.load(); }, 15000);
  // The destructor calls Stop again after an explicit one; `finished` is then already true and the
  // thread no longer joinable, so nothing waits.
  if (impl_->asker.joinable()) impl_->asker.join();
}
int ResponsivenessProbe::Answers() const { return impl_->answers; }
int ResponsivenessProbe::LongestSilenceMs() const { return impl_->longest; }
int ResponsivenessProbe::LongestSilenceEndedAtMs() const { return impl_->longest_at; }
bool ResponsivenessProbe::SeenHung() const { return impl_->hung; }

bool SaveFormPicture(TForm* form, const std::string& path) {
  HWND window = Win32Window(form);
  if (window == nullptr) return false;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  RunUiUntil([] { return false; }, 200);  // lets every control paint
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  // At four bytes a pixel the rows need no padding, so pixel i starts at byte i * 4 across the
  // whole picture.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (bitmap == nullptr || dc == nullptr) return false;
  HGDIOBJ old = SelectObject(dc, bitmap);
  // What the screen shows of the window, frame and controls included (the
  // window is on top of a desktop of its own in the tests).
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Gives the window time to repaint whatever others covered before its pixels are copied.
  RunUiUntil([] { return false; }, 100);
  HDC windowDc = GetWindowDC(window);
  bool drawn = BitBlt(dc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
  ReleaseDC(window, windowDc);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // GDI may batch its drawing calls; the flush completes them before the bitmap's memory is read
  // directly.
  GdiFlush();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  const auto* pixels = static_cast<const std::uint8_t*>(bits);  // B, G, R, unused
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // Turns the order round for the PNG writer: bytes 10, 20, 30 in the bitmap become 30, 20, 10.
    rgb.push_back(pixels[i * 4 + 2]);
    rgb.push_back(pixels[i * 4 + 1]);
    rgb.push_back(pixels[i * 4]);
  }
  // A bitmap must be out of its device context before it is deleted. `bits` dies with the bitmap,
  // so the pixels are copied to `rgb` first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return drawn && pngwriter::WriteRgb(path, width, height, rgb);
}

std::string ShownText(const TLabel* label) {
  HWND window = Win32Window(label);
  std::wstring wide(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  wide.resize(static_cast<size_t>(GetWindowTextW(window, wide.data(), static_cast<int>(wide.size()))));
  // The first call only measures, the second converts. The explicit length leaves out the
  // terminator; a single U+017C takes two bytes, and an empty caption gives an empty string.
  std::string text(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                           nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                      static_cast<int>(text.size()), nullptr, nullptr);
  return text;
}
