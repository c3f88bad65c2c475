// openssl s_server for one TLS connection (tests/peers/tls_s_server.py),
// with a certificate of the test CA (tests/peers/tls_certs.py) and
// s_server's own options for the versions and suites it offers.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/test_files.h"

namespace testsupport {

class SServer {
 public:
  // `say` is sent once the handshake is done (escapes such as \r\n as text);
  // with `afterRequest`, once the client's request head has come (a blank
  // line), and then the session ends.
  SServer(const std::string& certificate, const std::vector<std::string>& options, const std::string& say = "",
          bool afterRequest = false) {
    const std::string certs = TestCertificates();
    std::vector<std::string> argv{PeerProcess::Python(),
                                  PeerProcess::PeersDir() + "/tls_s_server.py",
                                  "--cert",
                                  certs + "/" + certificate + ".pem",
                                  "--key",
                                  certs + "/" + certificate + ".key",
                                  "--lifetime",
                                  "40",
                                  "--say",
                                  say};
    if (afterRequest) argv.push_back("--after-request");
    argv.push_back("--");
    argv.insert(argv.end(), options.begin(), options.end());
    peer_ = std::make_unique<PeerProcess>(argv);
  }
  int Port() const { return peer_->Port(); }

  // Everything it reported, once the connection is over ("END") or `wait`
  // has passed.
  std::vector<std::string> Seen(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    std::string line;
    while (!ended_ && std::chrono::steady_clock::now() < end &&
           peer_->ReadLine(
               line, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))) {
      ended_ = line == "END";
      seen_.push_back(line);
    }
    return seen_;
  }
  // The value of the first line of `kind` ("SNI", "CIPHER"), "-" if none.
  std::string First(const std::string& kind) {
    for (const std::string& line : Seen())
      if (line.rfind(kind + " ", 0) == 0) return line.substr(kind.size() + 1);
    return "-";
  }

 private:
  std::unique_ptr<PeerProcess> peer_;
  std::vector<std::string> seen_;
  bool ended_ = false;
};

}  // namespace testsupport
