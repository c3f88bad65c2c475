// TlsChannel over OpenSSL 3.
//
// The socket is reached through a small BIO of our own rather than the
// library's socket BIO: that one writes with write(2), which raises SIGPIPE
// when the peer has gone, while ours sends with MSG_NOSIGNAL like the rest of
// the platform layer, and records the socket error for the caller.
//
// Every channel shares one context, made on first use: loading the system's
// trust store parses its whole bundle (about 20 ms for Debian's 144
// authorities), which each channel would otherwise repeat. A channel with a
// CA file gets a store of its own, holding the shared store's authorities
// and the file's, so a private authority is trusted by that channel alone.
#include "platform/posix_native.h"
//
#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

struct SocketBio {
  int fd;
  int error;  // the Windows number of the last failed socket call, 0 if none
  bool eof;   // a read found the end of the stream
};

int BioWrite(BIO* bio, const char* data, int length) {
  auto* sock = static_cast<SocketBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(sock->fd, data, static_cast<size_t>(length), native::kMsgNoSignal);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    BIO_set_retry_write(bio);
  } else {
    sock->error = MapErrno(errno);
  }
  return -1;
}

int BioRead(BIO* bio, char* data, int length) {
  auto* sock = static_cast<SocketBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(sock->fd, data, static_cast<size_t>(length), 0);
  if (n == 0) sock->eof = true;
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    BIO_set_retry_read(bio);
  } else {
    sock->error = MapErrno(errno);
  }
  return -1;
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tervolin socket");
    BIO_meth_set_write(method, BioWrite);
    BIO_meth_set_read(method, BioRead);
    BIO_meth_set_ctrl(method, BioControl);
  });
  return method;
}

// The first error on the thread's queue, in words.
std::string QueuedErrorText() {
  unsigned long code = ERR_peek_error();
  if (code == 0) return "no further detail";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
}

TlsFailure FromVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return TlsFailure::UnknownIssuer;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return TlsFailure::SelfSigned;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TlsFailure::WrongHostName;
    case X509_V_ERR_CERT_HAS_EXPIRED: return TlsFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return TlsFailure::NotYetValid;
    default: return TlsFailure::BadCertificate;
  }
}

// TLS 1.2 suites with forward secrecy only (ECDHE, DHE): a recorded
// session cannot be read later with the server's key. Every mainstream
// mail and web server offers ECDHE. TLS 1.3 suites are all of this kind.
constexpr char kTls12Ciphers[] =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:ECDHE:DHE:!aNULL:!eNULL:!PSK:!SRP";

// The context every channel shares, for the system's store as the
// environment names it now (SSL_CERT_FILE, SSL_CERT_DIR): made on first
// use, and again when those change. The caller owns one reference.
std::string SharedContext(SSL_CTX*& context) {
  static std::mutex lock;
  static SSL_CTX* shared = nullptr;
  static std::string made_for;
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  const std::string paths = std::string(file != nullptr ? "=" : "") + (file ? file : "") + "\n" +
                            (dir != nullptr ? "=" : "") + (dir ? dir : "");
  std::lock_guard<std::mutex> hold(lock);
  if (shared == nullptr || paths != made_for) {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) return "cannot create the TLS context: " + QueuedErrorText();
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    // A server's request to renegotiate is refused: a second handshake in the
    // middle of the data could change who is on the other end. SMTP ends its
    // own data; a peer that closes without the close notice has simply closed.
    SSL_CTX_set_options(made, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    // Each receive takes what the socket has, up to a whole record and the
    // start of the next, rather than a record's header and then its body.
    // Nothing waits on the socket while a record is buffered: every wait
    // follows a read that found the socket empty (WantRead).
    SSL_CTX_set_read_ahead(made, 1);
    if (SSL_CTX_set_cipher_list(made, kTls12Ciphers) != 1) {
      SSL_CTX_free(made);
      return "cannot choose the TLS 1.2 cipher suites: " + QueuedErrorText();
    }
    // The system's store, wherever SSL_CERT_FILE and SSL_CERT_DIR point.
    SSL_CTX_set_default_verify_paths(made);
    ERR_clear_error();                            // a missing default file or directory is no failure
    if (shared != nullptr) SSL_CTX_free(shared);  // channels still using it hold their own reference
    shared = made;
    made_for = paths;
  }
  SSL_CTX_up_ref(shared);
  context = shared;
  return "";
}

// A store of the shared store's authorities and the CA file's, for one
// channel; empty text when it was made.
std::string StoreWithFile(SSL_CTX* context, const std::string& caFile, X509_STORE*& made) {
  X509_STORE* shared = SSL_CTX_get_cert_store(context);
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return "cannot make a certificate store: " + QueuedErrorText();
  // The authorities already read (references, not copies); those of the
  // system's folder are looked up there as the shared store does.
  X509_STORE_lock(shared);
  STACK_OF(X509_OBJECT)* held = X509_STORE_get0_objects(shared);
  for (int i = 0; i < sk_X509_OBJECT_num(held); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(held, i));
    if (certificate != nullptr) X509_STORE_add_cert(store, certificate);
  }
  X509_STORE_unlock(shared);
  X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (folder != nullptr) X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
  ERR_clear_error();
  if (X509_STORE_load_file(store, caFile.c_str()) != 1) {
    X509_STORE_free(store);
    return "cannot read the CA file " + caFile + ": " + QueuedErrorText();
  }
  made = store;
  return "";
}

bool HasAltNames(X509* certificate);

// Notes, for the failure's words, when the server's own certificate fails
// the name check because it names its host only in its common name.
int NoteNameCheck(int ok, X509_STORE_CTX* store) {
  if (ok == 0 && X509_STORE_CTX_get_error(store) == X509_V_ERR_HOSTNAME_MISMATCH) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* common_name_only = static_cast<bool*>(SSL_get_app_data(ssl));
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    if (common_name_only != nullptr && leaf != nullptr) *common_name_only = !HasAltNames(leaf);
  }
  return ok;
}

// Whether the certificate names any host in a subjectAltName.
bool HasAltNames(X509* certificate) {
  GENERAL_NAMES* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  bool any = false;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && !any; ++i)
    any = sk_GENERAL_NAME_value(names, i)->type == GEN_DNS;
  GENERAL_NAMES_free(names);
  return any;
}

}  // namespace

bool TlsAvailable() { return true; }

struct TlsChannel::State {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  SocketBio socket{};
  bool handshake_done = false;
  bool shut_down = false;
  bool ended_without_notice = false;
  bool common_name_only = false;  // the name check failed on a certificate without subjectAltName
  TlsStep final = TlsStep::Done;  // Closed or Failed once the session has ended

  ~State() {
    if (ssl != nullptr) SSL_free(ssl);  // frees the BIO too
    if (context != nullptr) SSL_CTX_free(context);
  }
};

TlsChannel::TlsChannel(SOCKET socket, const TlsOptions& options) : state_(std::make_unique<State>()) {
  ERR_clear_error();
  std::string problem = SetUp(socket, options);
  if (!problem.empty()) {
    failure_ = TlsFailure::Setup;
    failure_text_ = problem;
    state_->final = TlsStep::Failed;
  }
  ERR_clear_error();
}

// Empty when the session is ready for its handshake, else the reason.
std::string TlsChannel::SetUp(SOCKET socket, const TlsOptions& options) {
  State& s = *state_;
  s.socket.fd = static_cast<int>(socket);
  if (options.hostName.empty()) return "no host name to check the certificate against";
  const TlsPeerName peer = TlsPeerNameOf(options.hostName);
  if (!peer.problem.empty()) return peer.problem;
  std::string problem = SharedContext(s.context);
  if (!problem.empty()) return problem;

  s.ssl = SSL_new(s.context);
  if (s.ssl == nullptr) return "cannot create the TLS session: " + QueuedErrorText();
  if (!options.caFile.empty()) {
    X509_STORE* store = nullptr;
    problem = StoreWithFile(s.context, options.caFile, store);
    if (!problem.empty()) return problem;
    SSL_set1_verify_cert_store(s.ssl, store);
    X509_STORE_free(store);  // the session holds its own reference
  }
  SSL_set_mode(s.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_app_data(s.ssl, &s.common_name_only);
  SSL_set_verify(s.ssl, SSL_VERIFY_PEER, NoteNameCheck);
  X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
  // A name counts only among the subjectAltName entries: the common name is
  // free text that no authority has to check as a host name (RFC 6125).
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  // An address is checked against the certificate's addresses and sent
  // without SNI (which carries names only); a name against its names.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, peer.name.c_str()) != 1) {
    ERR_clear_error();
    // Brackets hold an address only: what does not parse as one is refused.
    if (peer.bracketed || X509_VERIFY_PARAM_set1_host(param, peer.name.c_str(), 0) != 1 ||
        SSL_set_tlsext_host_name(s.ssl, peer.name.c_str()) != 1)
      return "host name not usable for TLS: " + options.hostName;
  }

  BIO* bio = BIO_new(SocketBioMethod());
  if (bio == nullptr) return "cannot create the socket BIO: " + QueuedErrorText();
  BIO_set_data(bio, &s.socket);
  BIO_set_init(bio, 1);
  SSL_set_bio(s.ssl, bio, bio);
  int flags = ::fcntl(s.socket.fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(s.socket.fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return "cannot put the socket into non-blocking mode";
  return "";
}

TlsChannel::~TlsChannel() = default;

TlsStep TlsChannel::Classify(int result) {
  State& s = *state_;
  int error = SSL_get_error(s.ssl, result);
  switch (error) {
    case SSL_ERROR_NONE: return TlsStep::Done;
    case SSL_ERROR_WANT_READ: return TlsStep::WantRead;
    case SSL_ERROR_WANT_WRITE: return TlsStep::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      if (!s.handshake_done) {
        failure_ = TlsFailure::Closed;
        failure_text_ = "the server closed the connection during the handshake";
        return s.final = TlsStep::Failed;
      }
      // The close notice ends the read before the stream's end is read; with
      // SSL_OP_IGNORE_UNEXPECTED_EOF a plain end comes here too.
      s.ended_without_notice = s.socket.eof;
      return s.final = TlsStep::Closed;
    default: break;
  }
  if (s.socket.error != 0) {
    failure_ = TlsFailure::Protocol;
    failure_text_ = "socket error " + std::to_string(s.socket.error);
    WSASetLastError(s.socket.error);
  } else if (error == SSL_ERROR_SYSCALL) {
    if (s.handshake_done) {
      s.ended_without_notice = true;
      return s.final = TlsStep::Closed;
    }
    failure_ = TlsFailure::Closed;
    failure_text_ = "the server closed the connection during the handshake";
  } else if (long verify = SSL_get_verify_result(s.ssl); !s.handshake_done && verify != X509_V_OK) {
    failure_ = FromVerifyResult(verify);
    failure_text_ = X509_verify_cert_error_string(verify);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH && s.common_name_only)
      failure_text_ = "the certificate names its host only in its common name, without a subjectAltName";
  } else if (!s.handshake_done) {
    failure_ = TlsFailure::Refused;
    failure_text_ = QueuedErrorText();
  } else {
    failure_ = TlsFailure::Protocol;
    failure_text_ = QueuedErrorText();
  }
  ERR_clear_error();
  return s.final = TlsStep::Failed;
}

TlsStep TlsChannel::Handshake() {
  State& s = *state_;
  if (s.final != TlsStep::Done) return s.final;
  if (s.handshake_done) return TlsStep::Done;
  ERR_clear_error();
  int result = SSL_connect(s.ssl);
  if (result == 1) {
    s.handshake_done = true;
    return TlsStep::Done;
  }
  return Classify(result);
}

TlsStep TlsChannel::PeekReadable() {
  State& s = *state_;
  if (s.final != TlsStep::Done || SSL_pending(s.ssl) > 0) return TlsStep::Done;
  ERR_clear_error();
  char byte;
  int result = SSL_peek(s.ssl, &byte, 1);
  if (result > 0) return TlsStep::Done;
  TlsStep step = Classify(result);
  // The end of the session or a failure is what the next Read reports.
  return step == TlsStep::Closed || step == TlsStep::Failed ? TlsStep::Done : step;
}

TlsStep TlsChannel::Read(void* buffer, int length, int& count) {
  State& s = *state_;
  count = 0;
  if (s.final != TlsStep::Done) return s.final;
  ERR_clear_error();
  int result = SSL_read(s.ssl, buffer, length);
  if (result > 0) {
    count = result;
    return TlsStep::Done;
  }
  return Classify(result);
}

TlsStep TlsChannel::Write(const void* buffer, int length, int& count) {
  State& s = *state_;
  count = 0;
  if (s.final != TlsStep::Done) return s.final;
  ERR_clear_error();
  int result = SSL_write(s.ssl, buffer, length);
  if (result > 0) {
    count = result;
    return TlsStep::Done;
  }
  return Classify(result);
}

void TlsChannel::Shutdown() {
  State& s = *state_;
  if (s.shut_down || !s.handshake_done || s.final == TlsStep::Failed) return;
  s.shut_down = true;
  ERR_clear_error();
  SSL_shutdown(s.ssl);  // queues and tries to send the notice; no waiting for the answer
  ERR_clear_error();
}

int TlsChannel::SocketError() const { return state_->socket.error; }

bool TlsChannel::EndedWithoutNotice() const { return state_->ended_without_notice; }

std::string TlsChannel::Protocol() const {
  return state_->ssl != nullptr && state_->handshake_done ? SSL_get_version(state_->ssl) : "";
}

}  // namespace platform
