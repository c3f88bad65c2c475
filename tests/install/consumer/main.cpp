// Uses a little of each installed layer through its installed headers.
#include <cstdio>

#include "framework/exception.h"
#include "framework/string_list.h"
#include "framework/sysutils.h"
#include "platform/message_queue.h"
#ifdef WITH_UI
#include "framework/ui/qt_convert.h"
#endif

int main() {
  TStringList lines;
  lines.SetText("From=a@b.example\r\nSubject=ZOZ20ID\n");
  if (lines.Count() != 2 || lines.Values("Subject") != "ZOZ20ID") return 1;
  try {
    StrToInt("x");
    return 2;
  } catch (const EConvertError&) {
  }
  // The message queue: a post dispatched by one pump.
  static int delivered = 0;
  platform::HWND w = platform::CreateWindowEx(
      "Consumer", [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        ++delivered;
        return 0;
      });
  platform::PostMessage(w, platform::WM_USER, 0, 0);
  platform::PumpMessages();
  platform::DestroyWindow(w);
  if (delivered != 1) return 3;
#ifdef WITH_UI
  if (FromQString(ToQString("\xb1")) != "\xb1") return 4;
#endif
  std::printf("consumer: ok\n");
  return 0;
}
