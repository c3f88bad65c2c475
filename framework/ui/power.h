// Sleep and wake: the system's word that it has woken from sleep, and the
// program's request that the system stay awake while it has work to do.
// Linux asks logind over the system bus; Windows has the power calls.
#pragma once

// Listens for the system's resume from sleep, after which
// Application->Resumed() runs in the message loop: on Linux logind's
// PrepareForSleep(false) on the system bus (DBUS_SYSTEM_BUS_ADDRESS names
// another bus); on Windows the windows hear WM_POWERBROADCAST anyway.
// Returns false when there is nothing to listen to (no system bus).
bool WatchSystemResume();

// Asks the system not to sleep when idle (`on`), or withdraws the request.
// A closed lid or the user's own choice to sleep still sleeps. Returns
// whether the system holds the request now.
bool KeepSystemAwake(bool on);
