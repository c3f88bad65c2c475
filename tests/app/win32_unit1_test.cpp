// The main window as Win32 draws it: frame, class colours, fonts, the
// link's look, the focus order of the windows.
#include <gtest/gtest.h>

#include <algorithm>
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
  SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(Win32Window(f->Label4)),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));

  // The rich-text box is read-only; the focus order follows the form's order of controls.
  EXPECT_TRUE(GetWindowLongA(Win32Window(f->RichEdit1), GWL_STYLE) & ES_READONLY);
  EXPECT_EQ(GetFocus(), Win32Window(f->Button1));
  std::vector<HWND> order;
  HWND at = Win32Window(f->Button1);
  for (int i = 0; i < 6; ++i, at = GetNextDlgTabItem(window, at, FALSE)) order.push_back(at);
  EXPECT_EQ(order, (std::vector<HWND>{Win32Window(f->Button1), Win32Window(f->RichEdit1), Win32Window(f->CheckBox1),
                                      Win32Window(f->Label4), Win32Window(f->StateLabel), Win32Window(f->Button1)}))
      << "CheckBox2 is hidden, so the keyboard skips it; the links come last";
}

}  // namespace

namespace {

void PressKey(WORD key, bool shift = false) {
  std::vector<INPUT> input;
  auto add = [&](WORD vk, DWORD flags) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.dwFlags = flags;
    input.push_back(i);
  };
  if (shift) add(VK_SHIFT, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (shift) add(VK_SHIFT, KEYEVENTF_KEYUP);
  SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
  RunUiUntil([] { return false; }, 150);  // the keys arrive and are handled
}

}  // namespace

// Real keys (SendInput) on the shown window. Before, Tab stayed in the quote
// box (the rich edit kept it), Esc there closed the main form (the rich edit
// in a dialogue posts WM_CLOSE to its parent), Enter on Start did nothing,
// the link could not be reached and every control had the ID 0.
TEST_F(Form1Test, Win32KeysTabEnterAndEscape) {
  TForm1* f = ShowExampleForm();
  ASSERT_TRUE(errors.empty());
  HWND window = Win32Window(f);
  SetForegroundWindow(window);
  SetActiveWindow(window);
  int starts = 0, links = 0;
  f->Button1->OnClick = [&](TObject*) { ++starts; };
  f->Label4->OnClick = [&](TObject*) { ++links; };
  SetFocus(Win32Window(f->Button1));
  ASSERT_EQ(GetFocus(), Win32Window(f->Button1)) << "the window has no keyboard focus on this screen";

  // The example's settings: the state line is a link to their folder, after Label4.
  ASSERT_EQ(f->StateLabel->Cursor(), crHandPoint);
  const std::vector<HWND> order = {Win32Window(f->RichEdit1), Win32Window(f->CheckBox1), Win32Window(f->Label4),
                                   Win32Window(f->StateLabel), Win32Window(f->Button1)};
  for (HWND expected : order) {
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), expected) << "Tab from " << GetDlgCtrlID(GetFocus());
  }
  PressKey(VK_TAB, /*shift=*/true);
  PressKey(VK_TAB, /*shift=*/true);
  EXPECT_EQ(GetFocus(), Win32Window(f->Label4)) << "Shift+Tab goes back round";
  PressKey(VK_RETURN);
  PressKey(VK_SPACE);
  EXPECT_EQ(links, 2) << "Enter and Space open the link";

  // Enter presses Start from the quote box and from Start itself; Esc never closes the window.
  SetFocus(Win32Window(f->RichEdit1));
  PressKey(VK_RETURN);
  PressKey(VK_ESCAPE);
  SetFocus(Win32Window(f->Button1));
  PressKey(VK_RETURN);
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(f->Visible()) << "Esc closed the window";
  EXPECT_TRUE(IsWindow(window));

  // Every control has an ID of its own, none that Enter or Esc sends (IDOK, IDCANCEL).
  std::vector<int> ids;
  for (TControl* c :
       std::vector<TControl*>{f->Button1, f->RichEdit1, f->CheckBox1, f->CheckBox2, f->Label2, f->Label4}) {
    const int id = GetDlgCtrlID(Win32Window(c));
    EXPECT_GT(id, IDCANCEL);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
    ids.push_back(id);
  }
  // The rich edit asks its parent to move on as in a dialogue: the form does.
  SetFocus(Win32Window(f->RichEdit1));
  SendMessageA(window, WM_NEXTDLGCTL, 0, FALSE);
  EXPECT_EQ(GetFocus(), Win32Window(f->CheckBox1));
  EXPECT_TRUE(errors.empty());
}
