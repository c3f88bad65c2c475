// Sleep and wake without a toolkit: a run without a window does one cycle
// and ends, so it neither listens for a resume nor keeps the system awake.
#include "framework/ui/power.h"

bool WatchSystemResume() { return false; }

bool KeepSystemAwake(bool /*on*/) { return false; }
