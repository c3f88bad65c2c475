#include "tests/support/test_files.h"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "tests/support/peer_process.h"

namespace testsupport {

namespace fs = std::filesystem;

// The peers are Linux programs, so the directory is a Linux path (a Windows
// build under Wine reaches it as the same path on its drive of "/").
TempDir::TempDir(Access access) {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = "/tmp/tervolin_test_" + std::to_string(random()) + std::to_string(attempt);
    std::error_code ec;
    if (fs::create_directory(name, ec)) path_ = name;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
  std::error_code ec;
  fs::permissions(path_, access == Shared ? fs::perms::all : fs::perms::owner_all, ec);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TestCertificates() {
  static TempDir dir;
  static const std::string path = [] {
    PeerProcess::RunPython("import sys\nsys.path.insert(0, '" + PeerProcess::PeersDir() +
                           "')\nimport tls_certs\ntls_certs.make('" + dir.Path() + "')\n");
    return dir.Path();
  }();
  return path;
}

}  // namespace testsupport
