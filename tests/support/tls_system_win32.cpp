#include <windows.h>

#include "tests/support/tls_system.h"

namespace testsupport {
// Wine's ntdll exports wine_get_version; Windows' does not.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
bool TlsChecksRevocation() { return true; }
}  // namespace testsupport
