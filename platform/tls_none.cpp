// TlsChannel for a build without a TLS implementation (Windows, until its
// SChannel implementation is written): TLS is reported unavailable, and a
// channel made anyway fails at once with that reason, so nothing ever goes
// out in the clear in its place.
#include "platform/tls.h"

namespace platform {

bool TlsAvailable() { return false; }

struct TlsChannel::State {};

TlsChannel::TlsChannel(SOCKET, const TlsOptions&)
    : failure_(TlsFailure::Setup), failure_text_("TLS is not available in this build") {}

TlsChannel::~TlsChannel() = default;

std::string TlsChannel::SetUp(SOCKET, const TlsOptions&) { return failure_text_; }
TlsStep TlsChannel::Classify(int) { return TlsStep::Failed; }
TlsStep TlsChannel::Handshake() { return TlsStep::Failed; }
TlsStep TlsChannel::PeekReadable() { return TlsStep::Done; }
TlsStep TlsChannel::Read(void*, int, int& count) {
  count = 0;
  return TlsStep::Failed;
}
TlsStep TlsChannel::Write(const void*, int, int& count) {
  count = 0;
  return TlsStep::Failed;
}
void TlsChannel::Shutdown() {}
int TlsChannel::SocketError() const { return 0; }
std::string TlsChannel::Protocol() const { return ""; }

}  // namespace platform
