// The roots of the network component classes.
//
// TIdBaseComponent is the root of every network, message and coder
// component. TIdComponent adds the status and work (progress) events, the
// local host name, and the process-wide count of network components: the
// first one created brings the socket stack (GlobalStack) into being, the
// last one destroyed frees it. TIdAntiFreezeBase is the hook a user-interface
// program could register to keep its window alive while the transport
// blocks; this program registers none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/classes.h"

class TIdBaseComponent : public TComponent {
 public:
  explicit TIdBaseComponent(TComponent* owner) : TComponent(owner) {}
};

enum TIdStatus {
  stResolving = 0,
  stConnecting = 1,
  stConnected = 2,
  stDisconnecting = 3,
  stDisconnected = 4,
  stStatusText = 5,
  stStatus6 = 6,  // values 6 to 8 are reserved; nothing reports them
  stStatus7 = 7,
  stStatus8 = 8,
};
// Format texts of the status values ("Resolving hostname %s.", ...).
extern const char* const StatusTexts[9];

enum TWorkMode { wmRead = 0, wmWrite = 1 };

using TIdStatusEvent = std::function<void(TObject* sender, TIdStatus status, const std::string& text)>;
// Counts are 64-bit: a transfer may pass 2 GiB.
using TWorkEvent = std::function<void(TObject* sender, TWorkMode mode, std::int64_t count)>;
using TWorkBeginEvent = std::function<void(TObject* sender, TWorkMode mode, std::int64_t total)>;
using TWorkEndEvent = std::function<void(TObject* sender, TWorkMode mode)>;

class TIdComponent : public TIdBaseComponent {
 public:
  // The first network component of the process creates GlobalStack; a
  // failure to start the sockets library propagates from here.
  explicit TIdComponent(TComponent* owner);
  // The last network component of the process frees GlobalStack.
  ~TIdComponent() override;

  TIdStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

  // Work brackets per mode: nested brackets give one OnWorkBegin/OnWorkEnd
  // pair for the outermost one; ReportWork outside any bracket is ignored.
  virtual void StartWork(TWorkMode mode, std::int64_t total);
  virtual void ReportWork(TWorkMode mode, std::int64_t count);
  virtual void FinishWork(TWorkMode mode);
  // Whether a bracket of `mode` is open (ReportWork would count).
  bool InWork(TWorkMode mode) const { return work_[mode].level > 0; }

  // Formats the status's text with `argument` (its "%s", if any) and calls
  // OnStatus; nothing is formatted when OnStatus is unset.
  void ReportStatus(TIdStatus status, const std::string& argument = std::string());

  // This host's name, asked of GlobalStack on every read.
  std::string LocalName() const;

 private:
  struct WorkEntry {
    std::int64_t count = 0;
    std::int64_t total = 0;
    int level = 0;
  };
  WorkEntry work_[2];
};

// Number of TIdComponent instances alive in the process (read under the lock).
int NetworkComponentCount();

// A hook that lets a user interface process its pending work while the
// transport waits. Constructing one registers it (replacing an earlier one);
// destroying any one clears the registration.
class TIdAntiFreezeBase : public TIdBaseComponent {
 public:
  explicit TIdAntiFreezeBase(TComponent* owner);
  ~TIdAntiFreezeBase() override;

  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  bool ApplicationHasPriority() const { return application_has_priority_; }
  void SetApplicationHasPriority(bool v) { application_has_priority_ = v; }
  // Longest piece of a blocking wait between two hook calls, in ms.
  int IdleTimeOut() const { return idle_time_out_; }
  void SetIdleTimeOut(int v) { idle_time_out_ = v; }
  bool OnlyWhenIdle() const { return only_when_idle_; }
  void SetOnlyWhenIdle(bool v) { only_when_idle_ = v; }

  // Lets the user interface process its pending work.
  virtual void HookProcess() = 0;

  // A hook is registered, the caller is the main thread and the hook is active.
  static bool HookShouldRun();
  // Calls the hook when it should run and (idle, or not OnlyWhenIdle, or forced).
  static void HookIdle(bool idle, bool forced = false);
  // The registered hook, or null.
  static TIdAntiFreezeBase* Hook();

 private:
  bool active_ = true;
  bool application_has_priority_ = true;
  int idle_time_out_ = 250;
  bool only_when_idle_ = true;
};
