// Wine's ntdll exports wine_get_version; Windows' does not.
#include <windows.h>

#include "tests/support/wine.h"

namespace testsupport {
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
}  // namespace testsupport
