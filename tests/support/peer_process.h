// Starts a test peer (a real server, or a scripted Python one) as a child
// process and stops it again. The peer binds its own port (port 0 on
// 127.0.0.1) and tells it on its standard output as a line "PORT <n>"; any
// other lines before that are ignored. Every wait is bounded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class PeerProcess {
 public:
  // Runs argv[0] (looked up in PATH) with the arguments. When `waitForPort`
  // is true, waits up to `startTimeout` for the "PORT <n>" line and throws
  // std::runtime_error (with what the peer printed) when it does not come.
  explicit PeerProcess(std::vector<std::string> argv, bool waitForPort = true,
                       std::chrono::milliseconds startTimeout = std::chrono::seconds(20));
  ~PeerProcess();  // SIGTERM, then SIGKILL after 2 s
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }
  int Pid() const { return pid_; }
  // Reads further stdout lines, waiting up to `timeout` for each; an empty
  // optional-like result ("" with false) when none came in time.
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
  // Everything the peer printed so far (stdout and stderr), for failure messages.
  std::string Output();
  void Stop();

  // Where the tests' Python peers live, and the Debian interpreter that has
  // the peers' packages.
  static std::string PeersDir();
  static std::string Python() { return "/usr/bin/python3"; }
  // Runs /usr/bin/python3 with `script` on stdin bytes `input`; returns its
  // stdout; throws when it exits non-zero or takes over 60 s.
  static std::string RunPython(const std::string& script, const std::string& input = "");

 private:
  // Reads lines until "PORT <n>"; stops the peer and throws when none comes in time.
  void AwaitPort(const std::string& program, std::chrono::milliseconds timeout);
  bool FillBuffer(std::chrono::milliseconds timeout);
  int pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string buffer_;
  std::string transcript_;
};

}  // namespace testsupport
