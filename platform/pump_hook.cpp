/*
 * Keeps one hook and a running flag, which a scope guard clears even when the hook throws.
 */
#include "platform/pump_hook.h"

namespace platform {

namespace {
IdleHook hook = nullptr;
bool in_hook = false;
}  // namespace

void SetPumpHook(IdleHook h) { hook = h; }

void RunPumpHook() {
  if (hook == nullptr || in_hook) return;
  in_hook = true;
  struct Reset {
    ~Reset() { in_hook = false; }
  } reset;
  hook();
}

}  // namespace platform
