// Fixtures for the HTTP client over TLS: the test CA and its certificates
// (tests/peers/tls_certs.py), nginx over HTTPS (with a plain port that
// redirects to it), the scripted server over TLS, and a server that stops
// in the middle of the handshake (tests/peers/tls_stall.py).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/http/http_peers.h"
#include "tests/support/test_files.h"

namespace httptest {

using testsupport::TestCertificates;

inline std::string TestCA() { return TestCertificates() + "/ca.pem"; }

// nginx serving tests/peers/http_site over HTTPS with the test certificate
// `name`; with `redirect` also a plain port that answers 301 to it.
class HttpsNginx : public Nginx {
 public:
  explicit HttpsNginx(const std::string& name = "good", bool redirect = false, int bigMib = 0,
                      bool askClientCertificate = false)
      : Nginx(bigMib, Options(name, redirect, askClientCertificate)) {}
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(Port()) + path; }
  std::string PlainUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
  }

 private:
  static std::vector<std::string> Options(const std::string& name, bool redirect, bool askClientCertificate) {
    const std::string certs = TestCertificates();
    std::vector<std::string> options{"--cert", certs + "/" + name + ".pem", "--key", certs + "/" + name + ".key"};
    if (redirect) options.push_back("--redirect");
    if (askClientCertificate) options.insert(options.end(), {"--ask-client-cert", certs + "/ca.pem"});
    return options;
  }
};

// The scripted server with every connection over TLS (the test
// certificate `certificate`), its handshake `handshakeDelay` seconds after
// the accept.
class TlsScriptServer : public ScriptServer {
 public:
  explicit TlsScriptServer(const std::vector<Reply>& replies, double handshakeDelay = 0,
                           const std::string& certificate = "good")
      : ScriptServer(replies, 60,
                     "\"tls\":{\"cert\":" + JsonText(TestCertificates() + "/" + certificate + ".pem") +
                         ",\"key\":" + JsonText(TestCertificates() + "/" + certificate + ".key") +
                         ",\"handshake_delay\":" + std::to_string(handshakeDelay) + "},") {}
  std::string Url(const std::string& path = "/") const { return "https://127.0.0.1:" + std::to_string(Port()) + path; }
};

// openssl s_server (TLS 1.2) with the good certificate
// (tests/peers/tls_renegotiate.py): once a request has come it asks the
// client to renegotiate, then answers 200 with the body "renegotiated".
class RenegotiatingServer {
 public:
  RenegotiatingServer() {
    const std::string certs = TestCertificates();
    peer_ = std::make_unique<testsupport::PeerProcess>(std::vector<std::string>{
        testsupport::PeerProcess::Python(), testsupport::PeerProcess::PeersDir() + "/tls_renegotiate.py", "--cert",
        certs + "/good.pem", "--key", certs + "/good.key", "--lifetime", "60"});
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(peer_->Port()) + path; }
  // What the server saw so far ("HELLO" per client hello, "ALERT <text>"),
  // reading until `quiet` passes without a line.
  std::vector<std::string> Seen(std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
    std::string line;
    while (peer_->ReadLine(line, quiet)) seen_.push_back(line);
    return seen_;
  }

 private:
  std::unique_ptr<testsupport::PeerProcess> peer_;
  std::vector<std::string> seen_;
};

// Accepts, reads the client's first TLS message, then says nothing more
// (or, with `close`, closes).
class TlsStall {
 public:
  explicit TlsStall(bool close = false) {
    std::vector<std::string> argv{testsupport::PeerProcess::Python(),
                                  testsupport::PeerProcess::PeersDir() + "/tls_stall.py", "--lifetime", "30"};
    if (close) argv.push_back("--close");
    peer_ = std::make_unique<testsupport::PeerProcess>(argv);
  }
  std::string Url(const std::string& path = "/") const {
    return "https://127.0.0.1:" + std::to_string(peer_->Port()) + path;
  }

 private:
  std::unique_ptr<testsupport::PeerProcess> peer_;
};

}  // namespace httptest
