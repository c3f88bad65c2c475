#include "net/anti_freeze.h"

#include "framework/application.h"

void TIdAntiFreeze::HookProcess() { Application->ProcessMessages(); }
