/*
 * Carries connection events and data blocks along a singly linked chain of intercepts. Each hook
 * does its own link's work and uses the matching Next method to reach the following link, so one
 * call at the head runs through the chain by recursion. The links are not owned: free
 * notifications clear a pointer when its target goes away.
 */
#include "net/intercept.h"

#include "net/exceptions.h"

TIdConnectionIntercept::TIdConnectionIntercept(TComponent* owner) : TIdBaseComponent(owner) {}

TIdConnectionIntercept::~TIdConnectionIntercept() = default;

void TIdConnectionIntercept::SetNextIntercept(TIdConnectionIntercept* value) {
  if (value == next_intercept_) return;
  // The walk starts at value itself, so linking an intercept to itself is refused too. With A ->
  // B, B.SetNextIntercept(A) visits A, then B, and throws before the old link is touched.
  for (TIdConnectionIntercept* i = value; i != nullptr; i = i->next_intercept_) {
    if (i == this) throw EIdException("Intercept chain would loop back to " + ClassName() + ".");
  }
  if (next_intercept_ != nullptr) RemoveFreeNotification(next_intercept_);
  next_intercept_ = value;
  if (next_intercept_ != nullptr) next_intercept_->FreeNotification(this);
}

void TIdConnectionIntercept::Notification(TComponent* component, TOperation operation) {
  TIdBaseComponent::Notification(component, operation);
  if (operation == opRemove && component == next_intercept_) next_intercept_ = nullptr;
}

void TIdConnectionIntercept::NextOpen(TIdTCPConnection* connection) {
  if (next_intercept_ != nullptr) next_intercept_->OpenHook(connection);
}

void TIdConnectionIntercept::NextClose() {
  if (next_intercept_ != nullptr) next_intercept_->CloseHook();
}

void TIdConnectionIntercept::NextReceive(TStream* stream) {
  if (next_intercept_ != nullptr) next_intercept_->ReceiveHook(stream);
}

void TIdConnectionIntercept::NextSend(TStream* stream) {
  if (next_intercept_ != nullptr) next_intercept_->SendHook(stream);
}

void TIdConnectionIntercept::OpenHook(TIdTCPConnection* connection) {
  connection_ = connection;
  if (OnConnect) OnConnect(this);
  NextOpen(connection);
}

void TIdConnectionIntercept::CloseHook() {
  // The rest of the chain closes while connection_ is still set, so an OnDisconnect handler can
  // still read Connection().
  NextClose();
  if (OnDisconnect) OnDisconnect(this);
  connection_ = nullptr;
}

void TIdConnectionIntercept::ReceiveHook(TStream* stream) {
  NextReceive(stream);
  if (OnReceive) {
    OnReceive(this, stream);
    stream->SetPosition(0);
  }
}

void TIdConnectionIntercept::SendHook(TStream* stream) {
  if (OnSend) {
    OnSend(this, stream);
    // The handler may leave the position anywhere; the next reader must start at 0.
    stream->SetPosition(0);
  }
  NextSend(stream);
}
