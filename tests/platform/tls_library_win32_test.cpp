// The system's TLS libraries missing: the program still starts (it imports
// neither), and a TLS session fails its set-up naming the library. The test
// is run with the library named in TERVOLIN_MISSING_LIBRARY disabled in the
// loader, as a system without it would be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/tls.h"

namespace {

TEST(TlsLibraries, AMissingLibraryFailsTheSetUpAndIsNamed) {
  const char* missing = std::getenv("TERVOLIN_MISSING_LIBRARY");
  ASSERT_NE(missing, nullptr) << "run with the library to miss named in TERVOLIN_MISSING_LIBRARY";

  platform::TlsChannel channel(platform::INVALID_SOCKET, {"mail.example", ""});
  EXPECT_EQ(channel.Failure(), platform::TlsFailure::Setup);
  EXPECT_NE(channel.FailureText().find(missing), std::string::npos) << channel.FailureText();
  EXPECT_EQ(channel.Handshake(), platform::TlsStep::Failed);
  const std::string message = platform::TlsFailureMessage(channel.Failure(), "mail.example", channel.FailureText());
  EXPECT_EQ(message.rfind("TLS: cannot start TLS with mail.example", 0), 0u) << message;
  EXPECT_NE(message.find(missing), std::string::npos) << message;
}

}  // namespace
