#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

// Sets the variables that choose the locale for one test and puts the old
// values back.
class ScopedLocaleVariables {
 public:
  ScopedLocaleVariables() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      old_.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ScopedLocaleVariables() {
    for (std::size_t i = 0; i < old_.size(); ++i) {
      if (old_[i]) setenv(kNames[i], old_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }

  static constexpr const char* kNames[] = {"LC_ALL", "LC_TIME", "LC_CTYPE", "LANG"};

 private:
  std::vector<std::optional<std::string>> old_;
};

// The time format of the locale the environment names for LC_TIME: a
// 12-hour one (en_US.UTF-8, which scripts/setup generates) is honoured, the
// usual precedence of the variables holds, and a locale that is not
// installed gives the C locale's format. The process's own locale is left
// as it is.
TEST(LongTimeText, FollowsTheEnvironmentsTimeFormat) {
  locale_t us = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(us, static_cast<locale_t>(nullptr)) << "en_US.UTF-8 is not installed (scripts/setup generates it)";
  freelocale(us);
  const std::string processLocale = setlocale(LC_TIME, nullptr);
  struct {
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    int hour, minute, second;
    const char* text;
  } const cases[] = {
      {nullptr, nullptr, nullptr, 14, 5, 9, "14:05:09"},
      {nullptr, nullptr, "C.UTF-8", 9, 5, 9, "09:05:09"},
      {nullptr, nullptr, "en_US.UTF-8", 14, 5, 9, "02:05:09 PM"},
      {nullptr, nullptr, "en_US.UTF-8", 0, 5, 9, "12:05:09 AM"},
      {nullptr, nullptr, "en_US.UTF-8", 12, 0, 0, "12:00:00 PM"},
      {nullptr, "en_US.UTF-8", "C.UTF-8", 23, 59, 59, "11:59:59 PM"},
      {"C", "en_US.UTF-8", nullptr, 14, 5, 9, "14:05:09"},
      {nullptr, nullptr, "xx_NOWHERE.UTF-8", 14, 5, 9, "14:05:09"},
  };
  for (const auto& c : cases) {
    ScopedLocaleVariables scope;
    if (c.lcAll != nullptr) setenv("LC_ALL", c.lcAll, 1);
    if (c.lcTime != nullptr) setenv("LC_TIME", c.lcTime, 1);
    if (c.lang != nullptr) setenv("LANG", c.lang, 1);
    EXPECT_EQ(platform::LongTimeText(c.hour, c.minute, c.second), c.text)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcTime ? c.lcTime : "-") << " " << (c.lang ? c.lang : "-");
  }
  EXPECT_EQ(setlocale(LC_TIME, nullptr), processLocale);
}

// Whether the terminal reads UTF-8 follows the variables for LC_CTYPE: the
// escaping of C1 control bytes depends on it.
TEST(Utf8Output, FollowsTheEnvironmentsCodeSet) {
  struct {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  } const cases[] = {
      {nullptr, nullptr, nullptr, false},     {nullptr, nullptr, "pl_PL.UTF-8", true},
      {nullptr, nullptr, "pl_PL.utf8", true}, {nullptr, nullptr, "pl_PL.ISO-8859-2", false},
      {nullptr, nullptr, "pl_PL", false},     {nullptr, "pl_PL.ISO-8859-2", "pl_PL.UTF-8", false},
      {"C", "pl_PL.UTF-8", nullptr, false},   {"C.UTF-8", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    ScopedLocaleVariables scope;
    if (c.lcAll != nullptr) setenv("LC_ALL", c.lcAll, 1);
    if (c.lcCtype != nullptr) setenv("LC_CTYPE", c.lcCtype, 1);
    if (c.lang != nullptr) setenv("LANG", c.lang, 1);
    EXPECT_EQ(platform::Utf8Output(), c.utf8) << (c.lang ? c.lang : "-");
  }
}

#endif

}  // namespace
