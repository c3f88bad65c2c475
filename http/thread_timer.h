// A message timer component: OnTimer every Interval ms while Enabled. Ticks
// come through the message queue (a hidden window of its own, timer id 1),
// so they arrive only while the queue runs. Changing Enabled or Interval (to
// a different value) or OnTimer restarts the countdown; an exception escaping
// OnTimer goes to the application's exception handler.
#pragma once

#include "framework/classes.h"
#include "platform/message_queue.h"

class TThreadTimer : public TComponent {
 public:
  explicit TThreadTimer(TComponent* owner);
  ~TThreadTimer() override;

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  const TNotifyEvent& OnTimer() const { return on_timer_; }
  void SetOnTimer(TNotifyEvent handler);

 private:
  static platform::LRESULT WindowProc(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM);
  // Raises Exception "No Timer" when the queue refuses the timer.
  void UpdateTimer();

  platform::HWND window_ = nullptr;
  unsigned interval_ = 1000;
  bool enabled_ = true;
  TNotifyEvent on_timer_;
};
