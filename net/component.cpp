#include "net/component.h"

#include <atomic>
#include <mutex>

#include "coders/date_text.h"
#include "net/stack.h"

const char* const StatusTexts[9] = {"Resolving hostname %s.",
                                    "Connecting to %s.",
                                    "Connected.",
                                    "Disconnecting.",
                                    "Disconnected.",
                                    "%s",
                                    "%s",
                                    "%s",
                                    "%s"};

namespace {

// Guards the component counter and the creation and release of the stack.
std::mutex& ComponentLock() {
  // A local static is built on first use, so components constructed during static initialisation
  // in another source file find the mutex ready.
  static std::mutex lock;
  return lock;
}
int component_count = 0;

std::atomic<TIdAntiFreezeBase*> anti_freeze_hook{nullptr};

}  // namespace

TIdComponent::TIdComponent(TComponent* owner) : TIdBaseComponent(owner) {
  std::lock_guard<std::mutex> guard(ComponentLock());
  ++component_count;
  // A failed start-up propagates with the counter already raised, as the
  // destructor of this half-built object will not run to lower it. Lower it
  // here instead so that the next component tries the start-up again.
  if (component_count == 1) {
    try {
      GlobalStack = CreateStack();
    } catch (...) {
      --component_count;
      throw;
    }
  }
}

TIdComponent::~TIdComponent() {
  std::lock_guard<std::mutex> guard(ComponentLock());
  --component_count;
  if (component_count == 0) {
    delete GlobalStack;
    GlobalStack = nullptr;
  }
}

int NetworkComponentCount() {
  std::lock_guard<std::mutex> guard(ComponentLock());
  return component_count;
}

void TIdComponent::StartWork(TWorkMode mode, std::int64_t total) {
  WorkEntry& w = work_[mode];
  ++w.level;
  // Inner brackets keep the outer total and count: StartWork with 100, then with 40, leaves the
  // total at 100.
  if (w.level == 1) {
    w.total = total;
    w.count = 0;
    if (OnWorkBegin) OnWorkBegin(this, mode, total);
  }
}

void TIdComponent::ReportWork(TWorkMode mode, std::int64_t count) {
  WorkEntry& w = work_[mode];
  if (w.level <= 0) return;
  // OnWork gets the running sum: reports of 30 and 20 arrive as 30 and 50.
  w.count += count;
  if (OnWork) OnWork(this, mode, w.count);
}

void TIdComponent::FinishWork(TWorkMode mode) {
  WorkEntry& w = work_[mode];
  // Fired before the level drops, so a ReportWork made by the handler still counts. Each call must
  // pair with a StartWork of the same mode.
  if (w.level == 1 && OnWorkEnd) OnWorkEnd(this, mode);
  --w.level;
}

void TIdComponent::ReportStatus(TIdStatus status, const std::string& argument) {
  if (!OnStatus) return;
  std::string text = StatusTexts[status];
  std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  OnStatus(this, status, text);
}

std::string TIdComponent::LocalName() const { return GlobalStack->LocalHostName(); }

TIdAntiFreezeBase::TIdAntiFreezeBase(TComponent* owner) : TIdBaseComponent(owner) { anti_freeze_hook = this; }

TIdAntiFreezeBase::~TIdAntiFreezeBase() { anti_freeze_hook = nullptr; }

TIdAntiFreezeBase* TIdAntiFreezeBase::Hook() { return anti_freeze_hook; }

bool TIdAntiFreezeBase::HookShouldRun() {
  TIdAntiFreezeBase* hook = anti_freeze_hook;
  return hook != nullptr && IsMainThread() && hook->Active();
}

void TIdAntiFreezeBase::HookIdle(bool idle, bool forced) {
  TIdAntiFreezeBase* hook = anti_freeze_hook;
  // With OnlyWhenIdle set, HookIdle(false) does nothing, while HookIdle(false, true) still reaches
  // HookProcess if the hook should run.
  if (HookShouldRun() && (idle || !hook->OnlyWhenIdle() || forced) && hook->Active()) hook->HookProcess();
}
