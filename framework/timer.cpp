/*
 * Runs a handler from timer messages sent to a window that each timer object owns. The constructor
 * ties the window to the object, Restart arms or stops the queue's timer, and WindowProc leads a
 * tick back to the object and its handler. Construction does not start the countdown: a setter or
 * UpdateTimer has to call Restart.
 */
#include "framework/timer.h"

#include "framework/application.h"
#include "framework/exception.h"

namespace {
constexpr platform::WPARAM kTimerId = 1;
}

TMessageTimer::TMessageTimer(TComponent* owner, const char* windowClass, const char* refused)
    : TComponent(owner), refused_(refused) {
  window_ = platform::CreateWindowEx(windowClass, &TMessageTimer::WindowProc);
  platform::SetWindowLong(window_, reinterpret_cast<platform::LPARAM>(this));
}

TMessageTimer::~TMessageTimer() {
  enabled_ = false;
  platform::KillTimer(window_, kTimerId);
  platform::DestroyWindow(window_);
}

// The old countdown is stopped first, so an interval of 0, a disabled timer or an empty handler
// leaves it stopped.
void TMessageTimer::Restart() {
  platform::KillTimer(window_, kTimerId);
  if (interval_ != 0 && enabled_ && Handler()) {
    if (!platform::SetTimer(window_, kTimerId, interval_)) throw Exception(refused_);
  }
}

platform::LRESULT TMessageTimer::WindowProc(platform::HWND window, platform::UINT msg, platform::WPARAM wParam,
                                            platform::LPARAM lParam) {
  if (msg != platform::WM_TIMER || wParam != kTimerId) return platform::DefWindowProc(window, msg, wParam, lParam);
  auto* timer = reinterpret_cast<TMessageTimer*>(platform::GetWindowLong(window));
  if (timer == nullptr) return 0;
  TNotifyEvent handler = timer->Handler();
  // No member is touched after this call, since the handler may have freed the timer.
  if (handler) Application->Guard(timer, [&] { handler(timer); });
  return 0;
}

void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Restart();
}
