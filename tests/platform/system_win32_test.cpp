// The user's long time format on Windows, in the program's 8-bit text. ctest
// runs this program under LC_ALL=en_US.UTF-8, so Wine's user locale is
// English (United States), whose long time format is "h:mm:ss tt".
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/system.h"

namespace {

TEST(LongTimeText, IsTheUsersFormat) {
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
  if (std::wstring(locale) != L"en-US") GTEST_SKIP() << "the known texts below are those of en-US";
  const struct {
    int hour, minute, second;
    const char* text;
  } times[] = {
      {14, 5, 9, "2:05:09 PM"},  {0, 5, 9, "12:05:09 AM"},    {9, 5, 9, "9:05:09 AM"},
      {12, 0, 0, "12:00:00 PM"}, {23, 59, 59, "11:59:59 PM"},
  };
  for (const auto& t : times) EXPECT_EQ(platform::LongTimeText(t.hour, t.minute, t.second), t.text);
}

}  // namespace
