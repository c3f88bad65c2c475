// TIdSMTP over TLS: STARTTLS (RFC 3207) and implicit TLS (RFC 8314).
#include "framework/sysutils.h"
#include "net/tls_io_handler.h"
#include "smtp/smtp.h"

bool TIdSMTP::TLSActive() const {
  auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
  return tls != nullptr && tls->TLSActive();
}

bool TIdSMTP::ReplyOffersStartTLS() const {
  const TStringList& lines = *LastReply()->Text();
  for (int i = 0; i < lines.Count(); ++i) {
    if (SameText(Trim(lines[i]), "STARTTLS")) return true;
  }
  return false;
}

int TIdSMTP::TLSWaitBound() {
  const int bound = ReadBound();  // also cut to the connection's deadline
  return bound > 0 ? bound : -2;
}

TIdIOHandlerSocket* TIdSMTP::CreateIOHandler() {
  auto* handler = new TIdIOHandlerTLS(this);
  handler->SetCAFile(ca_file_);
  handler->SetImplicitTLS(use_tls_ == tuImplicit);
  handler->SetTLSTimeout(TLSWaitBound());
  return handler;
}

void TIdSMTP::ConfigureTLS() {
  // A handler this client made for an earlier connect is reused: give it
  // today's settings. One installed from outside keeps its own.
  if (!OwnsIOHandler()) return;
  if (auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler())) {
    tls->SetCAFile(ca_file_);
    tls->SetImplicitTLS(use_tls_ == tuImplicit);
    tls->SetTLSTimeout(TLSWaitBound());
  }
}

bool TIdSMTP::StartTLSDue() {
  if (use_tls_ == tuNever || use_tls_ == tuImplicit || TLSActive()) return false;
  // A build without TLS, or a plain handler installed from outside, stays in
  // the clear unless TLS is required.
  const bool capable = dynamic_cast<TIdIOHandlerTLS*>(IOHandler()) != nullptr && TIdIOHandlerTLS::Available();
  if (starttls_offered_ && capable) return true;
  if (use_tls_ == tuRequired) {
    const auto reason = capable ? platform::TlsFailure::NotOffered : platform::TlsFailure::Setup;
    const char* why =
        TIdIOHandlerTLS::Available() ? "the I/O handler cannot do TLS" : "TLS is not available in this build";
    throw EIdTLSError(reason, EIdTLSError::Describe(reason, Host(), why));
  }
  return false;
}

void TIdSMTP::StartTLS() {
  SendCommand("STARTTLS", {220});
  // Anything the server sent after its 220 came in the clear, where anyone
  // on the way could have put it: it must not be read as the first reply
  // inside TLS.
  InputBuffer()->Clear();
  auto* tls = static_cast<TIdIOHandlerTLS*>(IOHandler());
  tls->SetTLSTimeout(TLSWaitBound());
  tls->StartTLS();
}
