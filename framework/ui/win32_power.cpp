// Sleep and wake on Windows: the resume arrives at the windows as
// WM_POWERBROADCAST (win32_form.cpp); staying awake is a power request
// (Windows 7 and later) held while it is set.
#include "framework/ui/win32_window.h"

#include "framework/ui/power.h"

namespace {
HANDLE request = nullptr;
bool requested = false;
}  // namespace

bool WatchSystemResume() { return true; }

bool KeepSystemAwake(bool on) {
  if (request == nullptr) {
    if (!on) return false;
    wchar_t reason[] = L"Tervolin relays the quote in the trading hours";
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason;
    request = PowerCreateRequest(&context);
    if (request == INVALID_HANDLE_VALUE) request = nullptr;
    if (request == nullptr) return false;
  }
  if (on == requested) return requested;
  if (on) {
    requested = PowerSetRequest(request, PowerRequestSystemRequired) != 0;
  } else {
    PowerClearRequest(request, PowerRequestSystemRequired);
    requested = false;
  }
  return requested;
}
