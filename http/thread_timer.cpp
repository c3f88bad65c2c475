/*
 * Runs a platform timer on a window owned by each object. The setters store their value and go
 * through UpdateTimer, which arms the timer only when the interval is non-zero, the flag is on and
 * a handler is set. The window's long value holds the object pointer, through which the static
 * WindowProc gets back to the instance.
 */
#include "http/thread_timer.h"

#include "framework/application.h"
#include "framework/exception.h"

namespace {
constexpr platform::WPARAM kTimerId = 1;
}

TThreadTimer::TThreadTimer(TComponent* owner) : TComponent(owner) {
  window_ = platform::CreateWindowEx("TmrWindowClass", &TThreadTimer::WindowProc);
  platform::SetWindowLong(window_, reinterpret_cast<platform::LPARAM>(this));
}

TThreadTimer::~TThreadTimer() {
  enabled_ = false;
  platform::KillTimer(window_, kTimerId);
  platform::DestroyWindow(window_);
}

void TThreadTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  UpdateTimer();
}

void TThreadTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
  on_timer_ = std::move(handler);
  UpdateTimer();
}

void TThreadTimer::UpdateTimer() {
  // Stopping first means that a zero interval, a cleared flag or an empty handler simply leaves
  // the timer off.
  platform::KillTimer(window_, kTimerId);
  if (interval_ != 0 && enabled_ && on_timer_) {
    // The setters store the new value before calling here, so it stays stored when this throws.
    if (!platform::SetTimer(window_, kTimerId, interval_)) throw Exception("No Timer");
  }
}

platform::LRESULT TThreadTimer::WindowProc(platform::HWND window, platform::UINT msg, platform::WPARAM wParam,
                                           platform::LPARAM lParam) {
  if (msg != platform::WM_TIMER || wParam != kTimerId) return platform::DefWindowProc(window, msg, wParam, lParam);
  auto* timer = reinterpret_cast<TThreadTimer*>(platform::GetWindowLong(window));
  if (timer == nullptr) return 0;
  // A copy: the handler may free the timer, and with it the handler.
  TNotifyEvent handler = timer->on_timer_;
  if (handler) Application->Guard(timer, [&] { handler(timer); });
  return 0;
}
