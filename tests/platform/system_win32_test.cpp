// The user's long time format on Windows: what the system's own call gives
// for the user's locale, in the program's 8-bit text.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/system.h"

namespace {

std::string SystemsOwnText(int hour, int minute, int second) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 14;
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  wchar_t wide[128];
  const int length = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, wide, 128);
  if (length <= 1) return std::string();
  char text[256];
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, length - 1, text, sizeof text, nullptr, nullptr);
  return std::string(text, static_cast<std::size_t>(size));
}

TEST(LongTimeText, IsWhatTheSystemWritesForTheUsersLocale) {
  const struct {
    int hour, minute, second;
  } times[] = {{14, 5, 9}, {0, 5, 9}, {9, 5, 9}, {23, 59, 59}};
  for (const auto& t : times) {
    const std::string expected = SystemsOwnText(t.hour, t.minute, t.second);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(platform::LongTimeText(t.hour, t.minute, t.second), expected);
  }
  // Whatever the format, the minutes and seconds are there.
  EXPECT_NE(platform::LongTimeText(14, 5, 9).find("05"), std::string::npos);
  EXPECT_NE(platform::LongTimeText(14, 5, 9).find("09"), std::string::npos);
}

}  // namespace
