// Starting the scripted dialogue server (tests/peers/dialogue_server.py).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

inline std::vector<std::string> DialogueArgs(const std::string& script, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{testsupport::PeerProcess::Python(),
                                testsupport::PeerProcess::PeersDir() + "/dialogue_server.py",
                                "--script",
                                script,
                                "--lifetime",
                                "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// The lines the peer recorded ("RECV ..."/"DATA ..."/"EOF"/"DONE"), up to
// and including `until`, waiting at most 10 s for each.
inline std::vector<std::string> PeerLines(testsupport::PeerProcess& peer, const std::string& until = "DONE") {
  std::vector<std::string> lines;
  std::string line;
  while (peer.ReadLine(line, std::chrono::seconds(10))) {
    lines.push_back(line);
    if (line == until) break;
  }
  return lines;
}
