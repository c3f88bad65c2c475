// The part of PeerProcess that does not depend on how the peer was started
// (a child process here, or one the launcher runs for a program under Wine).
#include <stdexcept>

#include "tests/support/peer_process.h"

namespace testsupport {

void PeerProcess::AwaitPort(const std::string& program, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  std::string line;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!ReadLine(line, left)) break;
    if (line.rfind("PORT ", 0) == 0) {
      port_ = std::stoi(line.substr(5));
      return;
    }
  }
  std::string out = Output();
  Stop();
  throw std::runtime_error("peer did not report its port: " + program + "\n" + out);
}

PeerProcess::~PeerProcess() { Stop(); }

std::string PeerProcess::Output() {
  while (FillBuffer(std::chrono::milliseconds(0))) {
  }
  return transcript_;
}

std::string PeerProcess::PeersDir() {
#ifdef TERVOLIN_PEERS_DIR
  return TERVOLIN_PEERS_DIR;
#else
  return "tests/peers";
#endif
}

}  // namespace testsupport
