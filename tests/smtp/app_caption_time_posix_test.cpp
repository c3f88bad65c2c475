// The caption's time in the user's long time format, as the environment's
// locale gives it (Linux: the locale's time format; the Windows build asks
// the user's locale, see tests/platform/system_win32_test.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

namespace {

// LC_ALL for one test, put back afterwards.
class ScopedLcAll {
 public:
  explicit ScopedLcAll(const char* value) {
    if (const char* old = getenv("LC_ALL")) old_ = old, had_ = true;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (had_) setenv("LC_ALL", old_.c_str(), 1);
    else unsetenv("LC_ALL");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A user whose locale keeps a 12-hour clock (en_US.UTF-8, which
// scripts/setup generates) reads the mailing's time that way, and one in
// the C locale reads a 24-hour clock. Before, both read "14:05:09".
TEST_F(MailingTest, CaptionWritesTheTimeInTheUsersFormat) {
  Sink sink("user", "secret");
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  {
    ScopedLcAll us("en_US.UTF-8");
    ClickStart();
    EXPECT_EQ(form->Caption(), "Last SMS at 02:05:09 PM");
  }
  {
    ScopedLcAll c("C");
    ClickStart();
    EXPECT_EQ(form->Caption(), "Last SMS at 14:05:09");
  }
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(sink.MessageCount(), 2);
}

}  // namespace
