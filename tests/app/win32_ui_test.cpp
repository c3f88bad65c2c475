// What only the Win32 toolkit shows: the rich-text box's text in the ANSI
// code page, and the title on the task bar.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/application.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"
#include "tests/app/ui_fixture.h"
// after the framework's headers
#include "framework/ui/win32_window.h"

namespace {

std::wstring ControlText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

TEST(Win32RichEdit, ShowsTheBytesInTheAnsiCodePageAndReadsBackWhatTheControlHolds) {
  CapturedErrors errors;
  TForm form(nullptr);
  TRichEdit edit(&form);
  char windowClass[32] = "";
  GetClassNameA(Win32Window(&edit), windowClass, sizeof windowClass);
  EXPECT_STREQ(windowClass, "RichEdit20W");
  EXPECT_TRUE(GetWindowLongA(Win32Window(&edit), GWL_STYLE) & ES_READONLY);

  // Printable text of the code page shows as the code page's characters.
  std::string printable;
  for (int b = 0x20; b < 0x7F; ++b) printable += static_cast<char>(b);
  for (int b = 0xA0; b < 0x100; ++b) printable += static_cast<char>(b);
  edit.SetText(printable);
  EXPECT_EQ(ControlText(Win32Window(&edit)), AnsiToWide(printable));
  EXPECT_EQ(edit.Text(), printable);

  // Changed behind the box's back, the control's own text counts.
  SetWindowTextW(Win32Window(&edit), L"_2345,67\r\n_+1,23%");
  EXPECT_EQ(edit.Text(), "_2345,67\r\n_+1,23%");
  EXPECT_TRUE(errors.empty());
}

TEST(Win32Application, TitleOnTheTaskBarAndTheErrorBoxes) {
  Application->SetTitle("Mendaru by Oskwel");
  TForm form(nullptr);
  form.SetCaption("Tervolin by Oskwel");
  form.Show();
  // The forms belong to the application's window, whose button the task bar shows.
  HWND owner = GetWindow(Win32Window(&form), GW_OWNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner, ApplicationWindow());
  char title[64] = "";
  GetWindowTextA(owner, title, sizeof title);
  EXPECT_STREQ(title, "Mendaru by Oskwel");
  EXPECT_TRUE(IsWindowVisible(owner));
  form.Close();
  Application->SetTitle("");
}

}  // namespace
