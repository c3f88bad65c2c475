// Timers whose ticks come through the message queue (a hidden window of
// their own, timer id 1), so they arrive only while the queue runs and none
// while the user-interface thread is busy. An exception escaping the
// handler goes to the application's exception handler.
#pragma once

#include "framework/classes.h"
#include "platform/message_queue.h"

// What every such timer shares: the window, the queue's timer and the tick.
class TMessageTimer : public TComponent {
 public:
  unsigned Interval() const { return interval_; }
  bool Enabled() const { return enabled_; }

 protected:
  // `windowClass` names the hidden window; `refused` is the message raised
  // when the queue refuses the timer.
  TMessageTimer(TComponent* owner, const char* windowClass, const char* refused);
  ~TMessageTimer() override;
  // Stops the countdown and starts it again when Interval, Enabled and a
  // handler let the timer run.
  void Restart();
  // The handler a tick calls (a copy: the handler may free the timer).
  virtual TNotifyEvent Handler() const = 0;

  unsigned interval_ = 1000;
  bool enabled_ = true;

 private:
  static platform::LRESULT WindowProc(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM);

  platform::HWND window_ = nullptr;
  const char* refused_;
};

// The periodic timer: OnTimer every Interval ms while Enabled. Setting
// Interval (or Enabled) restarts the countdown.
class TTimer : public TMessageTimer {
 public:
  explicit TTimer(TComponent* owner) : TMessageTimer(owner, "TTimerWindow", "Not enough timers available") {}

  void SetInterval(unsigned ms);
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;
  // Call after assigning OnTimer so a running timer picks it up (a timer
  // without OnTimer does not run).
  void UpdateTimer() { Restart(); }

 protected:
  TNotifyEvent Handler() const override { return OnTimer; }
};
