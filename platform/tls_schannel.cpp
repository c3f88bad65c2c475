// TlsChannel over SChannel, the system's own TLS (secur32 and crypt32).
//
// SChannel only transforms bytes: handshake tokens and records pass through
// buffers of ours, and the socket is read and written here with the
// platform's non-blocking calls, so the caller keeps its waits and bounds.
// The server's certificate is not left to SChannel's automatic check
// (manual validation is asked for): once the handshake is done, the chain is
// built against the system store, with the CA file's certificates as extra
// anchors, and checked by the SSL policy for the host name. A host given as
// an IP address is matched here against the certificate's IP address
// entries (not every SSL policy matches those).
// The credentials offer TLS 1.2 and 1.3 (SCH_CREDENTIALS, Windows 10 1809
// and later), or TLS 1.2 alone where the system knows only the older
// SCHANNEL_CRED (Windows 7 and 8); TLS 1.2 without forward secrecy (RSA key
// exchange) is refused on both. Revocation is checked for the chain but its
// root; a revocation server that cannot be reached, or a certificate that
// names none, does not fail the check (as browsers do), a certificate known
// revoked does.
// Both libraries are loaded at run time from the system folder
// (tls_schannel_library.cpp), never imported: a session that cannot load
// them fails its set-up and says why.
#include "platform/tls_schannel_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/tls.h"

namespace platform {

namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;
// Plain text encrypted per Write: a few records, then one send.
constexpr std::size_t kWriteBatch = 64 * 1024;
// More undecodable bytes than this and the peer is not speaking TLS.
constexpr std::size_t kMaxPending = 1024 * 1024;
// Every fetch the chain engine makes for one check (missing certificates
// of the chain, revocation lists, OCSP answers), at most, all together.
constexpr DWORD kChainFetchTimeoutMs = 3000;
// A server asking for a client certificate is answered without one; a
// handshake that keeps asking is not going anywhere.
constexpr int kMaxCertificateRequests = 3;
// The SSL policy's "ignore an unknown authority" check (the web headers'
// SECURITY_FLAG_IGNORE_UNKNOWN_CA).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
// Its "ignore the name" check (SECURITY_FLAG_IGNORE_CERT_CN_INVALID).
constexpr DWORD kIgnoreName = 0x00001000;
// Its "ignore revocation" check (SECURITY_FLAG_IGNORE_REVOCATION): the
// chain's own revocation status is judged here (CheckCertificate).
constexpr DWORD kIgnoreRevocation = 0x00000080;

constexpr unsigned long kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                        ISC_REQ_MANUAL_CRED_VALIDATION;

// The calls of the system's libraries. Only a session whose set-up found
// them loaded gets this far.
const schannel::CryptCalls& Crypt32() { return schannel::Load().crypt; }
const SecurityFunctionTableW& Sspi() { return *schannel::Load().sspi; }

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string StatusText(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_ILLEGAL_MESSAGE: return "the server sent an alert or a message that is not TLS";
    case SEC_E_ALGORITHM_MISMATCH: return "no protocol version or cipher suite in common";
    case SEC_E_UNSUPPORTED_FUNCTION: return "the server asked for something this client does not do";
    case SEC_E_DECRYPT_FAILURE: return "a record could not be decrypted";
    case SEC_E_MESSAGE_ALTERED: return "a record was altered on the way";
    case SEC_E_INTERNAL_ERROR: return "the TLS layer failed internally";
    case SEC_E_NO_CREDENTIALS: return "no credentials for the TLS layer";
    default: break;
  }
  char text[48];
  std::snprintf(text, sizeof text, "security status 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

struct StoreCloser {
  void operator()(void* store) const { Crypt32().CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct CertificateFreer {
  void operator()(PCCERT_CONTEXT c) const { Crypt32().CertFreeCertificateContext(c); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;
struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { Crypt32().CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// The certificates of a PEM file in a memory store; empty text when it worked.
std::string LoadCertificates(const std::string& path, Store& store) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read the CA file " + path;
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  store.reset(Crypt32().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return "cannot make a certificate store";
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  int count = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    end += kEnd.size();
    const DWORD length = static_cast<DWORD>(end - at);
    DWORD size = 0;
    std::vector<BYTE> der;
    bool ok = Crypt32().CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                             nullptr, nullptr) != FALSE;
    if (ok) {
      der.resize(size);
      ok = Crypt32().CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                          nullptr, nullptr) != FALSE;
    }
    Certificate certificate(ok ? Crypt32().CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size) : nullptr);
    if (!certificate || !Crypt32().CertAddCertificateContextToStore(store.get(), certificate.get(),
                                                                    CERT_STORE_ADD_USE_EXISTING, nullptr))
      return "the CA file " + path + " holds a certificate that cannot be read";
    ++count;
    at = end;
  }
  if (count == 0) return "no certificate in the CA file " + path;
  return "";
}

// Whether the store holds this very certificate, byte for byte. Issuer and
// serial number alone (CERT_FIND_EXISTING) would also match a forged
// certificate that copies them around another key.
bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  for (PCCERT_CONTEXT held = Crypt32().CertEnumCertificatesInStore(store, nullptr); held != nullptr;
       held = Crypt32().CertEnumCertificatesInStore(store, held)) {
    if (held->cbCertEncoded == certificate->cbCertEncoded &&
        std::memcmp(held->pbCertEncoded, certificate->pbCertEncoded, certificate->cbCertEncoded) == 0) {
      Crypt32().CertFreeCertificateContext(held);
      return true;
    }
  }
  return false;
}

// A dotted IPv4 address appended as its 4 bytes; false when `text` is not one.
bool AppendV4(const std::string& text, std::string& out) {
  std::string bytes;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (i >= text.size() || text[i++] != '.')) return false;
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    if (i == start || value > 255) return false;
    bytes += static_cast<char>(value);
  }
  if (i != text.size()) return false;
  out += bytes;
  return true;
}

// IPv6 groups ("h:h:...", the last may be a dotted IPv4 address) appended as
// bytes; "" is no group.
bool AppendGroups(const std::string& text, std::string& out) {
  for (std::size_t start = 0; !text.empty();) {
    const std::size_t colon = text.find(':', start);
    const std::string group = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (colon == std::string::npos && group.find('.') != std::string::npos) return AppendV4(group, out);
    if (group.empty() || group.size() > 4 || group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    const unsigned long value = std::stoul(group, nullptr, 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return true;
}

// The host as the bytes of an IP address (4 or 16), or empty for a name.
std::string AddressBytes(const std::wstring& host) {
  std::string text;
  for (wchar_t c : host) {
    if (c <= 0 || c >= 0x80) return "";
    text += static_cast<char>(c);
  }
  std::string bytes;
  if (AppendV4(text, bytes)) return bytes;
  const std::size_t gap = text.find("::");
  if (gap == std::string::npos) return AppendGroups(text, bytes) && bytes.size() == 16 ? bytes : "";
  if (text.find("::", gap + 1) != std::string::npos) return "";
  std::string tail;
  if (text.find('.') < gap || !AppendGroups(text.substr(0, gap), bytes) || !AppendGroups(text.substr(gap + 2), tail) ||
      bytes.size() + tail.size() > 14)
    return "";
  return bytes + std::string(16 - bytes.size() - tail.size(), '\0') + tail;
}

// Whether an entry of the certificate's subjectAltName meets `wanted`.
template <typename Wanted>
bool AnyAltName(PCCERT_CONTEXT certificate, Wanted wanted) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      Crypt32().CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!Crypt32().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                     extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) found = wanted(names->rgAltEntry[i]);
  LocalFree(names);
  return found;
}

// Whether the certificate's subjectAltName lists this IP address.
bool NamesAddress(PCCERT_CONTEXT certificate, const std::string& address) {
  return AnyAltName(certificate, [&](const CERT_ALT_NAME_ENTRY& entry) {
    return entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
           std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  });
}

// Whether the certificate's subjectAltName lists any host name: one that
// names its host only in its subject's common name is not taken (RFC 6125),
// whatever the system's SSL policy would allow.
bool NamesAnyHost(PCCERT_CONTEXT certificate) {
  return AnyAltName(certificate,
                    [](const CERT_ALT_NAME_ENTRY& entry) { return entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME; });
}

// Credentials of TLS 1.2 and 1.3 where the system knows SCH_CREDENTIALS,
// else of TLS 1.2 alone; no client certificate, the server's certificate
// checked here, strong algorithms only, no RSA key exchange where the
// credentials can say so (the handshake's result is checked as well).
SECURITY_STATUS AcquireCredentials(CredHandle& handle) {
  constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  wchar_t rsa[] = L"RSA";
  CRYPTO_SETTINGS no_rsa_exchange{};
  no_rsa_exchange.eAlgorithmUsage = TlsParametersCngAlgUsageKeyExchange;
  no_rsa_exchange.strCngAlgId = {static_cast<USHORT>(sizeof rsa - sizeof(wchar_t)), static_cast<USHORT>(sizeof rsa),
                                 rsa};
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  parameters.cDisabledCrypto = 1;
  parameters.pDisabledCrypto = &no_rsa_exchange;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  SECURITY_STATUS status =
      Sspi().AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       &current, nullptr, nullptr, &handle, nullptr);
  if (status == SEC_E_OK) return status;
  // A system before Windows 10 1809 does not know the structure.
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = kFlags;
  return Sspi().AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                          &older, nullptr, nullptr, &handle, nullptr);
}

}  // namespace

bool TlsAvailable() { return true; }

struct TlsChannel::State {
  explicit State(TlsChannel& owner) : owner(owner) {}
  ~State() {
    if (have_context) Sspi().DeleteSecurityContext(&context);
    if (have_credentials) Sspi().FreeCredentialsHandle(&credentials);
  }

  TlsChannel& owner;
  SOCKET socket = INVALID_SOCKET;
  int socket_error = 0;  // the Windows number of the socket call that failed
  std::wstring host;
  std::string address;  // the host as an IP address's bytes, empty for a name
  Store extra_anchors;  // the CA file's certificates
  CredHandle credentials{};
  CtxtHandle context{};
  bool have_credentials = false, have_context = false;
  SecPkgContext_StreamSizes sizes{};

  std::vector<char> in;  // received, not yet taken by SChannel
  std::size_t in_length = 0;
  bool need_more = false;  // what is in `in` is not a whole message yet
  std::string out;         // records or tokens to send
  std::size_t out_sent = 0;
  int out_plain = 0;  // plain bytes in the records of `out` (the Write that made them)
  std::string plain;  // decrypted, not yet read
  std::size_t plain_read = 0;

  bool handshake_started = false, established = false, handshake_done = false, shut_down = false;
  bool tls13 = false;           // the session is TLS 1.3
  bool post_handshake = false;  // a post-handshake message waits for more of itself
  // Times the server's request for a client certificate was answered by
  // going on without one (see Handshake).
  int certificate_requests = 0;
  bool ended_without_notice = false;
  TlsStep final = TlsStep::Done;  // Closed or Failed once the session has ended

  TlsStep Fail(TlsFailure reason, std::string text) {
    owner.failure_ = reason;
    owner.failure_text_ = std::move(text);
    return final = TlsStep::Failed;
  }

  TlsStep SocketFailed() {
    WSASetLastError(socket_error);
    return Fail(TlsFailure::Protocol, "socket error " + std::to_string(socket_error));
  }

  // Sends what is queued: Done once all of it went.
  TlsStep Flush() {
    while (out_sent < out.size()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - out_sent, 1 << 30));
      const int n = send(socket, out.data() + out_sent, chunk, 0);
      if (n > 0) {
        out_sent += static_cast<std::size_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return TlsStep::WantWrite;
      socket_error = error;
      return SocketFailed();
    }
    out.clear();
    out_sent = 0;
    return TlsStep::Done;
  }

  // Reads what the socket has: Done when bytes came, Closed at its end.
  TlsStep Receive() {
    if (in_length >= kMaxPending) return Fail(TlsFailure::Protocol, "the server sent an oversized TLS message");
    if (in.size() < in_length + kReceiveChunk) in.resize(in_length + kReceiveChunk);
    const int n = recv(socket, in.data() + in_length, static_cast<int>(in.size() - in_length), 0);
    if (n > 0) {
      in_length += static_cast<std::size_t>(n);
      need_more = false;
      return TlsStep::Done;
    }
    if (n == 0) return TlsStep::Closed;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return TlsStep::WantRead;
    socket_error = error;
    return SocketFailed();
  }

  // Whether the received bytes can begin a TLS record: a content type (20
  // to 24) and then major version 3.
  bool StartsLikeRecord() const {
    if (in_length >= 1 && (in[0] < 20 || in[0] > 24)) return false;
    return in_length < 2 || in[1] == 3;
  }

  // Keeps the bytes SChannel left unused (a SECBUFFER_EXTRA at the end of
  // the input), or drops the input it took whole.
  void KeepExtra(const SecBuffer* buffers, int count) {
    for (int i = 0; i < count; ++i) {
      if (buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer > 0) {
        std::memmove(in.data(), in.data() + in_length - buffers[i].cbBuffer, buffers[i].cbBuffer);
        in_length = buffers[i].cbBuffer;
        return;
      }
    }
    in_length = 0;
  }

  // One call into the handshake with what has been received (nothing at
  // the start, and for the close notice); the token it makes is queued to
  // be sent.
  SECURITY_STATUS Initialize(bool withInput = false) {
    SecBuffer input[2] = {{static_cast<unsigned long>(in_length), SECBUFFER_TOKEN, in.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input_desc{SECBUFFER_VERSION, 2, input};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc output_desc{SECBUFFER_VERSION, 1, output};
    unsigned long attributes = 0;
    SECURITY_STATUS status = Sspi().InitializeSecurityContextW(
        // The target name goes out as SNI, which carries names only.
        &credentials, handshake_started ? &context : nullptr, address.empty() ? host.data() : nullptr, kContextFlags, 0,
        0, in_length > 0 || withInput ? &input_desc : nullptr, 0, &context, &output_desc, &attributes, nullptr);
    if (!handshake_started) have_context = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
    if (output[0].pvBuffer != nullptr) {
      out.append(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
      Sspi().FreeContextBuffer(output[0].pvBuffer);
    }
    if (handshake_started && status != SEC_E_INCOMPLETE_MESSAGE && status != SEC_I_INCOMPLETE_CREDENTIALS)
      KeepExtra(input, 2);
    handshake_started = true;
    return status;
  }

  TlsStep Untrusted(DWORD chain_length) {
    if (chain_length == 1) return Fail(TlsFailure::SelfSigned, "self-signed certificate");
    return Fail(TlsFailure::UnknownIssuer, "the chain ends at an authority that is not trusted");
  }

  // The server's certificate against the system store and the CA file, for
  // the host name.
  TlsStep CheckCertificate() {
    PCCERT_CONTEXT remote = nullptr;
    if (Sspi().QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK ||
        remote == nullptr)
      return Fail(TlsFailure::BadCertificate, "the server sent no certificate");
    Certificate leaf(remote);
    // Where the chain's other certificates are looked for: what the server
    // sent, and the CA file.
    Store search(Crypt32().CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!search) return Fail(TlsFailure::Setup, "cannot make a certificate store");
    Crypt32().CertAddStoreToCollection(search.get(), leaf->hCertStore, 0, 0);
    if (extra_anchors) Crypt32().CertAddStoreToCollection(search.get(), extra_anchors.get(), 0, 0);

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // The chain engine may fetch missing certificates over the network (the
    // issuer's address in the certificate), on the window's thread: each
    // fetch gets a few seconds, not the system's default of fifteen.
    para.dwUrlRetrievalTimeout = kChainFetchTimeoutMs;
    constexpr DWORD kChainFlags =
        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!Crypt32().CertGetCertificateChain(nullptr, leaf.get(), nullptr, search.get(), &para, kChainFlags, nullptr,
                                           &built))
      return Fail(TlsFailure::BadCertificate, "the certificate chain could not be built");
    Chain chain(built);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];

    // Trust first, from the chain itself: not every SSL policy reports a
    // chain that stops short of any root (Wine's passes it). A whole chain
    // that ends at one of the CA file's certificates is trusted like one
    // that ends in the system store.
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (errors & CERT_TRUST_IS_PARTIAL_CHAIN)
      return Fail(TlsFailure::UnknownIssuer, "unable to get the issuer's certificate");
    const bool file_anchor =
        extra_anchors && (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) && InStore(extra_anchors.get(), top->pCertContext);
    if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) && !file_anchor) return Untrusted(simple->cElement);
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
      return Fail(TlsFailure::BadCertificate, "certificate signature is not valid");
    if (errors & CERT_TRUST_IS_REVOKED) return Fail(TlsFailure::BadCertificate, "certificate has been revoked");
    // Then the SSL policy: the host name, the dates, the usage. An IP
    // address is matched after it, so the certificate's other faults come first.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = (file_anchor ? kIgnoreUnknownCa : 0) | (address.empty() ? 0 : kIgnoreName) | kIgnoreRevocation;
    ssl.pwszServerName = host.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    // Revocation that could not be learnt (no server named, the server
    // offline) is no failure; a revocation is (above).
    policy.dwFlags =
        (file_anchor ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0) | CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!Crypt32().CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
      return Fail(TlsFailure::BadCertificate, "the certificate chain could not be checked");

    switch (static_cast<HRESULT>(status.dwError)) {
      case S_OK:
      case CRYPT_E_NO_REVOCATION_CHECK:
      case CRYPT_E_REVOCATION_OFFLINE:
        if (!address.empty() && !NamesAddress(leaf.get(), address))
          return Fail(TlsFailure::WrongHostName, "the certificate names another host");
        if (address.empty() && !NamesAnyHost(leaf.get()))
          return Fail(TlsFailure::WrongHostName,
                      "the certificate names its host only in its common name, without a subjectAltName");
        return TlsStep::Done;
      case CERT_E_UNTRUSTEDROOT: return Untrusted(simple->cElement);
      case CERT_E_CHAINING: return Fail(TlsFailure::UnknownIssuer, "unable to get the issuer's certificate");
      case CERT_E_EXPIRED:
        for (DWORD i = 0; i < simple->cElement; ++i) {
          if (Crypt32().CertVerifyTimeValidity(nullptr, simple->rgpElement[i]->pCertContext->pCertInfo) < 0)
            return Fail(TlsFailure::NotYetValid, "certificate is not yet valid");
        }
        return Fail(TlsFailure::Expired, "certificate has expired");
      case CERT_E_CN_NO_MATCH: return Fail(TlsFailure::WrongHostName, "the certificate names another host");
      case CERT_E_REVOKED:
      case CRYPT_E_REVOKED: return Fail(TlsFailure::BadCertificate, "certificate has been revoked");
      case CERT_E_WRONG_USAGE: return Fail(TlsFailure::BadCertificate, "certificate is not meant for a server");
      case TRUST_E_CERT_SIGNATURE: return Fail(TlsFailure::BadCertificate, "certificate signature is not valid");
      default: break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "certificate check failed (0x%08lX)", static_cast<unsigned long>(status.dwError));
    return Fail(TlsFailure::BadCertificate, text);
  }

  // Gives a TLS 1.3 message after the handshake (received, in `in`) to
  // the handshake machinery: Done when it took it, or when it waits for
  // more of it (post_handshake, need_more). Whatever it answers (a key
  // update of ours) is sent with the next records.
  TlsStep PostHandshake() {
    const std::size_t queued = out.size();
    const SECURITY_STATUS status = Initialize(true);
    post_handshake = status == SEC_E_INCOMPLETE_MESSAGE;
    if (post_handshake) {
      need_more = true;
      return TlsStep::Done;
    }
    if (status == SEC_E_OK) {
      if (out_plain == 0 && out.size() > queued) {
        TlsStep sent = Flush();
        if (sent == TlsStep::Failed) return sent;
      }
      return TlsStep::Done;
    }
    out.resize(queued);  // nothing of a new handshake goes out
    if (status == SEC_I_CONTINUE_NEEDED)
      return Fail(TlsFailure::Protocol, "the server asked to renegotiate, which this client does not do");
    return Fail(TlsFailure::Protocol, StatusText(status));
  }

  // Decrypts records until there is plain text: Done when there is.
  TlsStep Fill() {
    while (plain_read == plain.size()) {
      if (post_handshake && !need_more) {
        TlsStep step = PostHandshake();
        if (step != TlsStep::Done) return step;
        continue;
      }
      if (in_length == 0 || need_more) {
        TlsStep got = Receive();
        if (got == TlsStep::Closed) {  // no close notice: simply closed
          ended_without_notice = true;
          return final = TlsStep::Closed;
        }
        if (got != TlsStep::Done) return got;
        continue;
      }
      SecBuffer buffers[4] = {{static_cast<unsigned long>(in_length), SECBUFFER_DATA, in.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = Sspi().DecryptMessage(&context, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_more = true;
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) return final = TlsStep::Closed;  // the close notice
      if (status == SEC_I_RENEGOTIATE) {
        // TLS 1.2: the server asks for a new handshake. TLS 1.3 has none: a
        // message after the handshake (a session ticket, a key update) is
        // handed to the handshake machinery with what came after it.
        if (!tls13) return Fail(TlsFailure::Protocol, "the server asked to renegotiate, which this client does not do");
        KeepExtra(buffers, 4);
        TlsStep step = PostHandshake();
        if (step != TlsStep::Done) return step;
        continue;
      }
      if (status != SEC_E_OK) return Fail(TlsFailure::Protocol, StatusText(status));
      plain.clear();
      plain_read = 0;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr && b.cbBuffer > 0)
          plain.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      }
      KeepExtra(buffers, 4);
      // Wine answers the close notice with an empty record and SEC_E_OK where
      // Windows says SEC_I_CONTEXT_EXPIRED. A server sends no empty record of
      // its own with nothing behind it, so this is the end, with its notice.
      if (plain.empty() && in_length == 0) return final = TlsStep::Closed;
    }
    return TlsStep::Done;
  }
};

TlsChannel::TlsChannel(SOCKET socket, const TlsOptions& options) : state_(std::make_unique<State>(*this)) {
  std::string problem = SetUp(socket, options);
  if (!problem.empty()) {
    failure_ = TlsFailure::Setup;
    failure_text_ = problem;
    state_->final = TlsStep::Failed;
  }
}

// Empty when the session is ready for its handshake, else the reason.
std::string TlsChannel::SetUp(SOCKET socket, const TlsOptions& options) {
  State& s = *state_;
  s.socket = socket;
  const schannel::Libraries& libraries = schannel::Load();
  if (libraries.sspi == nullptr) return "the system's TLS is not available: " + libraries.problem;
  if (options.hostName.empty()) return "no host name to check the certificate against";
  const TlsPeerName peer = TlsPeerNameOf(options.hostName);
  if (!peer.problem.empty()) return peer.problem;
  s.host = Wide(peer.name);
  s.address = AddressBytes(s.host);
  // Brackets hold an address only.
  if (s.address.empty() && peer.bracketed) return "host name not usable for TLS: " + options.hostName;
  if (!options.caFile.empty()) {
    std::string problem = LoadCertificates(options.caFile, s.extra_anchors);
    if (!problem.empty()) return problem;
  }
  const SECURITY_STATUS status = AcquireCredentials(s.credentials);
  if (status != SEC_E_OK) return "cannot set up the system's TLS: " + StatusText(status);
  s.have_credentials = true;
  unsigned long on = 1;
  if (ioctlsocket(socket, FIONBIO, &on) != 0) return "cannot put the socket into non-blocking mode";
  return "";
}

TlsChannel::~TlsChannel() = default;

// A failed handshake call in TlsFailure terms.
TlsStep TlsChannel::Classify(int result) {
  const auto status = static_cast<SECURITY_STATUS>(result);
  switch (status) {
    case SEC_E_WRONG_PRINCIPAL: return state_->Fail(TlsFailure::WrongHostName, "the certificate names another host");
    case SEC_E_CERT_EXPIRED: return state_->Fail(TlsFailure::Expired, "certificate has expired");
    case SEC_E_UNTRUSTED_ROOT:
      return state_->Fail(TlsFailure::UnknownIssuer, "the chain ends at an authority that is not trusted");
    default: return state_->Fail(TlsFailure::Refused, StatusText(status));
  }
}

TlsStep TlsChannel::Handshake() {
  State& s = *state_;
  if (s.final != TlsStep::Done) return s.final;
  for (;;) {
    if (s.out_sent < s.out.size()) {
      TlsStep sent = s.Flush();
      if (sent != TlsStep::Done) return sent;
    }
    if (s.handshake_done) return TlsStep::Done;
    if (s.established) {
      s.handshake_done = true;
      continue;
    }
    if (s.handshake_started && (s.in_length == 0 || s.need_more)) {
      TlsStep got = s.Receive();
      if (got == TlsStep::Closed)
        return s.Fail(TlsFailure::Closed, "the server closed the connection during the handshake");
      if (got != TlsStep::Done) return got;
    }
    // A server that does not speak TLS is told at once, not after waiting
    // for the rest of a "record" that never comes.
    if (s.handshake_started && !s.StartsLikeRecord())
      return s.Fail(TlsFailure::Refused, "the server's answer is not TLS");
    const SECURITY_STATUS status = s.Initialize();
    switch (status) {
      case SEC_E_OK: {
        // The certificate is checked before anything of ours goes out
        // inside the session.
        if (s.CheckCertificate() != TlsStep::Done) return TlsStep::Failed;
        if (Sspi().QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes) != SEC_E_OK)
          return s.Fail(TlsFailure::Protocol, "the TLS layer gives no record sizes");
        SecPkgContext_ConnectionInfo info{};
        if (Sspi().QueryContextAttributesW(&s.context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
          s.tls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
          // What the older credentials cannot exclude: TLS 1.2 without
          // forward secrecy.
          if (!s.tls13 && info.aiExch == CALG_RSA_KEYX)
            return s.Fail(TlsFailure::Refused, "the server offers only RSA key exchange, without forward secrecy");
        }
        s.established = true;
        break;
      }
      case SEC_I_CONTINUE_NEEDED: break;
      case SEC_E_INCOMPLETE_MESSAGE: s.need_more = true; break;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        // The server asks for a client certificate: go on without one (the
        // credentials name none and take no default), a bounded number of
        // times, for the same input comes back each time.
        if (++s.certificate_requests > kMaxCertificateRequests)
          return s.Fail(TlsFailure::Refused,
                        "the server insists on a client certificate, which this client does not have");
        break;
      default:
        // An alert SChannel made for the server goes out if it can; then
        // the session is over.
        s.Flush();
        return Classify(static_cast<int>(status));
    }
  }
}

TlsStep TlsChannel::PeekReadable() {
  State& s = *state_;
  if (s.final != TlsStep::Done || s.plain_read < s.plain.size()) return TlsStep::Done;
  TlsStep step = s.Fill();
  // The end of the session or a failure is what the next Read reports.
  return step == TlsStep::Closed || step == TlsStep::Failed ? TlsStep::Done : step;
}

TlsStep TlsChannel::Read(void* buffer, int length, int& count) {
  State& s = *state_;
  count = 0;
  if (s.plain_read == s.plain.size()) {
    if (s.final != TlsStep::Done) return s.final;
    if (!s.handshake_done) return s.Fail(TlsFailure::Protocol, "read before the handshake");
    TlsStep step = s.Fill();
    if (step != TlsStep::Done) return step;
  }
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), s.plain.size() - s.plain_read);
  std::memcpy(buffer, s.plain.data() + s.plain_read, n);
  s.plain_read += n;
  count = static_cast<int>(n);
  return TlsStep::Done;
}

TlsStep TlsChannel::Write(const void* buffer, int length, int& count) {
  State& s = *state_;
  count = 0;
  if (s.final != TlsStep::Done) return s.final;
  if (!s.handshake_done) return s.Fail(TlsFailure::Protocol, "write before the handshake");
  if (s.out_plain == 0) {
    // Nothing queued from an earlier call: encrypt the next records. A call
    // that answered WantWrite is repeated with the same bytes, and then only
    // finishes sending what it made.
    const auto* data = static_cast<const char*>(buffer);
    int taken = 0;
    while (taken < length && s.out.size() < kWriteBatch) {
      const int n = std::min<int>(length - taken, static_cast<int>(s.sizes.cbMaximumMessage));
      const std::size_t at = s.out.size();
      s.out.resize(at + s.sizes.cbHeader + n + s.sizes.cbTrailer);
      char* record = s.out.data() + at;
      std::memcpy(record + s.sizes.cbHeader, data + taken, static_cast<std::size_t>(n));
      SecBuffer buffers[4] = {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                              {static_cast<unsigned long>(n), SECBUFFER_DATA, record + s.sizes.cbHeader},
                              {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + s.sizes.cbHeader + n},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = Sspi().EncryptMessage(&s.context, 0, &desc, 0);
      if (status != SEC_E_OK) return s.Fail(TlsFailure::Protocol, StatusText(status));
      // The trailer may come out shorter than its room.
      s.out.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      taken += n;
    }
    s.out_plain = taken;
  }
  TlsStep step = s.Flush();
  if (step != TlsStep::Done) return step;
  count = s.out_plain;
  s.out_plain = 0;
  return TlsStep::Done;
}

void TlsChannel::Shutdown() {
  State& s = *state_;
  if (s.shut_down || !s.handshake_done || s.final == TlsStep::Failed) return;
  s.shut_down = true;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc desc{SECBUFFER_VERSION, 1, &token};
  if (Sspi().ApplyControlToken(&s.context, &desc) != SEC_E_OK) return;
  // The close notice is the next token of the handshake machinery.
  s.in_length = 0;
  s.Initialize();
  s.Flush();  // no waiting for the answer, nor for a full socket
}

int TlsChannel::SocketError() const { return state_->socket_error; }

bool TlsChannel::EndedWithoutNotice() const { return state_->ended_without_notice; }

std::string TlsChannel::Protocol() const {
  const State& s = *state_;
  if (!s.handshake_done) return "";
  SecPkgContext_ConnectionInfo info{};
  if (Sspi().QueryContextAttributesW(const_cast<CtxtHandle*>(&s.context), SECPKG_ATTR_CONNECTION_INFO, &info) !=
      SEC_E_OK)
    return "";
  if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  if (info.dwProtocol & SP_PROT_TLS1_1_CLIENT) return "TLSv1.1";
  if (info.dwProtocol & SP_PROT_TLS1_0_CLIENT) return "TLSv1";
  return "TLS";
}

}  // namespace platform
