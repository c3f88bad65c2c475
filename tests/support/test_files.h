// Files the tests share on both systems: a fresh temporary directory, and
// the test CA with its certificates (tests/peers/tls_certs.py).
#pragma once

#include <string>

namespace testsupport {

// A fresh directory under /tmp, removed with its content.
class TempDir {
 public:
  // Shared: anyone may enter and write (Exim's delivery runs as another
  // user). Private: the user's alone, as the folder of a data.dat must be.
  enum Access { Shared, Private };
  explicit TempDir(Access access = Shared);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The test CA and certificates, made once per test program; returns the
// directory holding ca.pem, good.pem/.key, other, expired and self.
std::string TestCertificates();

}  // namespace testsupport
