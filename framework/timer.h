// The periodic timer: OnTimer every Interval ms while Enabled. Ticks come
// only through the message queue, so none arrives while the user-interface
// thread is busy. Setting Interval (or Enabled) restarts the countdown. An
// exception escaping OnTimer goes to the application's exception handler.
#pragma once

#include "framework/classes.h"
#include "platform/message_queue.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;
  // Call after assigning OnTimer so a running timer picks it up (a timer
  // without OnTimer does not run).
  void UpdateTimer();

 private:
  static platform::LRESULT WindowProc(platform::HWND, platform::UINT, platform::WPARAM,
                                      platform::LPARAM);
  platform::HWND window_ = nullptr;
  unsigned interval_ = 1000;
  bool enabled_ = true;
};
