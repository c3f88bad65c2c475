// A message timer component (framework/timer.h): OnTimer every Interval ms
// while Enabled. Changing Enabled or Interval (to a different value) or
// OnTimer restarts the countdown; the queue refusing the timer raises
// Exception "No Timer".
#pragma once

#include "framework/timer.h"

class TThreadTimer : public TMessageTimer {
 public:
  explicit TThreadTimer(TComponent* owner) : TMessageTimer(owner, "TmrWindowClass", "No Timer") {}

  void SetInterval(unsigned ms);
  void SetEnabled(bool enabled);
  const TNotifyEvent& OnTimer() const { return on_timer_; }
  void SetOnTimer(TNotifyEvent handler);

 protected:
  TNotifyEvent Handler() const override { return on_timer_; }

 private:
  TNotifyEvent on_timer_;
};
