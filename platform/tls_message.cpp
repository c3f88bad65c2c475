// The words for a TLS failure, shared by every user of TlsChannel (the SMTP
// transport, the HTTP client) and by every platform's implementation.
#include "platform/tls.h"

#include "platform/idna.h"

namespace platform {

// Prepares the host name before a TLS session and words the outcome if the session fails. The two
// functions share no state: the first gives the name to check, or a problem that the caller must
// test before using that name, and the second builds a sentence from a failure code, the host and
// the TLS layer's detail.
TlsPeerName TlsPeerNameOf(const std::string& hostName) {
  TlsPeerName peer;
  // The size test comes first because front() and back() need a non-empty string. "[::1]" has 5
  // characters, so substr(1, 3) gives "::1".
  if (hostName.size() >= 2 && hostName.front() == '[' && hostName.back() == ']') {
    peer.name = hostName.substr(1, hostName.size() - 2);
    peer.bracketed = true;
    // Returns before the IDNA step, so the bracketed text is not checked here; the flag leaves
    // that to the channel's set-up.
    return peer;
  }
  std::string name = hostName;
  // Drops one dot at most, and a lone "." stays as it is rather than becoming empty.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  std::string problem;
  if (!HostNameToAscii(name, peer.name, problem))
    peer.problem = "the host name " + hostName + " has no ASCII form (IDNA: " + problem + ")";
  return peer;
}

std::string TlsFailureMessage(TlsFailure reason, const std::string& host, const std::string& detail) {
  // Closed, TimedOut and NotOffered leave this out, since their sentences are complete without a
  // detail.
  const std::string why = " (" + detail + ").";
  switch (reason) {
    case TlsFailure::UnknownIssuer:
      return "TLS: the certificate of " + host + " is not issued by a trusted authority" + why;
    case TlsFailure::SelfSigned: return "TLS: the certificate of " + host + " is self-signed and not trusted" + why;
    case TlsFailure::WrongHostName: return "TLS: the certificate is not valid for the host name " + host + why;
    case TlsFailure::Expired: return "TLS: the certificate of " + host + " has expired" + why;
    case TlsFailure::NotYetValid: return "TLS: the certificate of " + host + " is not valid yet" + why;
    case TlsFailure::BadCertificate: return "TLS: the certificate of " + host + " is not acceptable" + why;
    case TlsFailure::Refused: return "TLS: " + host + " refused the handshake" + why;
    case TlsFailure::Closed: return "TLS: " + host + " closed the connection during the handshake.";
    case TlsFailure::TimedOut: return "TLS: the handshake with " + host + " timed out.";
    case TlsFailure::NotOffered: return "TLS: " + host + " does not offer TLS, which is required.";
    case TlsFailure::Setup: return "TLS: cannot start TLS with " + host + why;
    // Leaves the switch for the general sentence below, which also serves any value without a
    // case.
    case TlsFailure::Protocol:
    case TlsFailure::None: break;
  }
  return "TLS: the secure connection with " + host + " failed" + why;
}

}  // namespace platform
