// The anti-freeze hook of a program with a window. While the transport
// blocks (a look-up, a connect, a wait for a reply), it runs the
// application's message queue between the pieces of the wait, so the window
// paints, takes input and answers the system. Constructing one registers it
// (TIdAntiFreezeBase); the pieces are IdleTimeOut ms long at most.
#pragma once

#include "net/component.h"

class TIdAntiFreeze : public TIdAntiFreezeBase {
 public:
  explicit TIdAntiFreeze(TComponent* owner) : TIdAntiFreezeBase(owner) {}
  // Application->ProcessMessages(): the platform queue and the toolkit's events once.
  void HookProcess() override;
};
