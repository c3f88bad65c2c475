/*
 * Gives each timer a window of its own, whose procedure turns timer messages into OnTimer calls.
 * The constructor stores the object's pointer in that window, and the procedure reads it back to
 * find the timer. Both setters end in UpdateTimer, which stops the running countdown before it
 * decides whether to start another.
 */
#include "framework/timer.h"

#include "framework/application.h"
#include "framework/exception.h"

namespace {
constexpr platform::WPARAM kTimerId = 1;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  window_ = platform::CreateWindowEx("TTimerWindow", &TTimer::WindowProc);
  platform::SetWindowLong(window_, reinterpret_cast<platform::LPARAM>(this));
}

TTimer::~TTimer() {
  platform::KillTimer(window_, kTimerId);
  platform::DestroyWindow(window_);
}

void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  UpdateTimer();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  platform::KillTimer(window_, kTimerId);
  // An interval of 0 leaves the timer stopped even while enabled.
  if (interval_ != 0 && enabled_ && OnTimer) {
    if (!platform::SetTimer(window_, kTimerId, interval_)) throw Exception("Not enough timers available");
  }
}

platform::LRESULT TTimer::WindowProc(platform::HWND window, platform::UINT msg, platform::WPARAM wParam,
                                     platform::LPARAM lParam) {
  if (msg != platform::WM_TIMER || wParam != kTimerId)
    return platform::DefWindowProc(window, msg, wParam, lParam);
  auto* timer = reinterpret_cast<TTimer*>(platform::GetWindowLong(window));
  if (timer == nullptr) return 0;
  // A copy: the handler may free the timer, and with it OnTimer.
  TNotifyEvent handler = timer->OnTimer;
  // OnTimer may have been cleared during the countdown; such a tick does nothing.
  if (handler) Application->Guard(timer, [&] { handler(timer); });
  return 0;
}
