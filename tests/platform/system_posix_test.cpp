#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system.h"

namespace {

#ifndef _WIN32  // TZ is a POSIX notion

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  ScopedTZ() {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
  }
  ~ScopedTZ() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
  }
  void Set(const char* tz) { setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> old_;
};

// The answer is kept between calls, but a changed TZ is followed at once.
TEST(TimeZoneInformation, FollowsAChangedTZAtOnce) {
  ScopedTZ scope;
  struct {
    const char* tz;
    int bias;
  } const fixed[] = {{"UTC0", 0}, {"EST5", 300}, {"<+0530>-5:30", -330}, {"UTC0", 0}};
  for (const auto& c : fixed) {
    scope.Set(c.tz);
    for (int twice = 0; twice < 2; ++twice) {
      platform::TimeZoneInformation info = platform::GetTimeZoneInformation();
      EXPECT_EQ(info.bias, c.bias) << c.tz;
      EXPECT_EQ(info.code, 0) << c.tz;
    }
  }
  // A zone with daylight saving: standard (1) or daylight (2) time, whichever is in force.
  scope.Set("CET-1CEST,M3.5.0,M10.5.0/3");
  platform::TimeZoneInformation info = platform::GetTimeZoneInformation();
  ASSERT_TRUE(info.code == 1 || info.code == 2) << info.code;
  EXPECT_EQ(info.bias, info.code == 1 ? -60 : -120);
}

#endif

}  // namespace
