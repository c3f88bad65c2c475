/*
 * Stores each new setting before calling Restart; an equal interval or state returns early and
 * leaves the countdown running.
 */
#include "http/thread_timer.h"

#include <utility>

void TThreadTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

void TThreadTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
  on_timer_ = std::move(handler);
  Restart();
}
