// HostNameToAscii over the system's IdnToAscii, found at run time: in
// kernel32 (Windows 7 and later export it there), else in normaliz.dll from
// the system folder only.
#include "platform/win32_native.h"
//
#include "platform/idna.h"

namespace platform {

namespace {

using IdnToAsciiFn = int(WINAPI*)(DWORD, const wchar_t*, int, wchar_t*, int);

IdnToAsciiFn FindIdnToAscii() {
  // The search runs once, on the first call, and its result is kept even when it is null.
  // normaliz.dll is not unloaded, so the pointer stays valid for later calls.
  static const IdnToAsciiFn found = [] {
    FARPROC call = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IdnToAscii");
    if (call == nullptr) {
      HMODULE normaliz = LoadLibraryExW(L"normaliz.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (normaliz != nullptr) call = GetProcAddress(normaliz, "IdnToAscii");
    }
    return reinterpret_cast<IdnToAsciiFn>(reinterpret_cast<void*>(call));
  }();
  return found;
}

}  // namespace

bool HostNameToAscii(const std::string& name, std::string& ascii, std::string& problem) {
  bool plain = true;
  for (unsigned char c : name) plain = plain && c < 0x80;
  if (plain) {
    ascii = name;
    return true;
  }
  const int length = static_cast<int>(name.size());
  // This first call only measures and checks: with no output buffer it returns the number of
  // UTF-16 units needed, or 0 for malformed UTF-8. The name is not empty here, since an empty one
  // counts as plain above.
  const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
  if (wide_length <= 0) {
    problem = "the name is not UTF-8 text";
    return false;
  }
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(), wide_length);
  const IdnToAsciiFn convert = FindIdnToAscii();
  if (convert == nullptr) {
    problem = "this Windows cannot convert international names (no IdnToAscii)";
    return false;
  }
  wchar_t out[256];  // a DNS name is at most 253 characters
  // The input length is explicit and leaves out a terminator, so n counts none either and the loop
  // below copies exactly the name. A result that does not fit in out comes back as 0 and is
  // reported as a failure.
  const int n = convert(0, wide.data(), wide_length, out, 256);
  if (n <= 0) {
    problem = "the name has no ASCII form (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  ascii.clear();
  // The result is pure ASCII, so narrowing each unit loses nothing.
  for (int i = 0; i < n; ++i) ascii += static_cast<char>(out[i]);
  return true;
}

}  // namespace platform
