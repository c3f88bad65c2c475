// A modal loop as a message box or a window being dragged runs it: window
// messages are dispatched, thread messages thrown away. (Apart from the
// tests, whose platform names would meet the Windows headers' macros.)
#include <windows.h>

namespace queuetest {

void RunModalLoop(int messages) {
  MSG m;
  for (int i = 0; i < messages && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

}  // namespace queuetest
