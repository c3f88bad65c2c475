// The hook PumpMessages runs after the queue (message_queue.h), shared by
// both systems' queues. Internal to platform/.
#pragma once

#include "platform/message_queue.h"

namespace platform {

// Runs the hook set by SetPumpHook, unless it is already running: a hook
// that pumps again (a toolkit handler calling ProcessMessages) must not
// nest the toolkit's event processing without end.
void RunPumpHook();

}  // namespace platform
