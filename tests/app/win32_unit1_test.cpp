// The main window as Win32 draws it: frame, class colours, fonts, the
// link's look, the focus order of the windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/unit1.h"
#include "tests/app/form1_fixture.h"
// after the framework's headers
#include "framework/ui/win32_window.h"

namespace {

LOGFONTA FontOf(TControl* control) {
  LOGFONTA face{};
  auto font = reinterpret_cast<HFONT>(SendMessageA(Win32Window(control), WM_GETFONT, 0, 0));
  GetObjectA(font, sizeof face, &face);
  return face;
}

TEST_F(Form1Test, Win32WindowsAsDesigned) {
  TForm1* f = ShowExampleForm();
  ASSERT_TRUE(errors.empty());
  HWND window = Win32Window(f);
  LONG style = GetWindowLongA(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(std::vector<LONG>({outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}),
            std::vector<LONG>({192, 107, 329, 236 + StateLineHeight}));
  char text[64] = "";
  GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ(text, "Tervolin by Oskwel");
  // The background: the system's button face where no control covers it.
  HDC dc = GetDC(window);
  COLORREF corner = GetPixel(dc, f->ClientWidth() - 2, f->ClientHeight() - 2);
  ReleaseDC(window, dc);
  if (corner != CLR_INVALID) {
    EXPECT_EQ(corner, GetSysColor(COLOR_BTNFACE));
  }

  // MS Sans Serif, 11 px; 13 px on the button; the link underlined.
  EXPECT_STREQ(FontOf(f->Label2).lfFaceName, "MS Sans Serif");
  EXPECT_EQ(FontOf(f->Label2).lfHeight, -11);
  EXPECT_EQ(FontOf(f->Button1).lfHeight, -13);
  EXPECT_TRUE(FontOf(f->Label4).lfUnderline);
  EXPECT_FALSE(FontOf(f->Label6).lfUnderline);
  // The hand over the link: the form answers the system's question.
  SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(Win32Window(f->Label4)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));

  // The rich-text box is read-only; the focus order follows the design.
  EXPECT_TRUE(GetWindowLongA(Win32Window(f->RichEdit1), GWL_STYLE) & ES_READONLY);
  EXPECT_EQ(GetFocus(), Win32Window(f->Button1));
  std::vector<HWND> order;
  HWND at = Win32Window(f->Button1);
  for (int i = 0; i < 4; ++i, at = GetNextDlgTabItem(window, at, FALSE)) order.push_back(at);
  EXPECT_EQ(order, (std::vector<HWND>{Win32Window(f->Button1), Win32Window(f->RichEdit1),
                                      Win32Window(f->CheckBox1), Win32Window(f->Button1)}))
      << "CheckBox2 is hidden, so the keyboard skips it";
}

}  // namespace
