#include "platform/win32_native.h"

#include <string>

#include "platform/session.h"

namespace platform {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValue[] = L"Tervolin";

std::wstring CurrentFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > folder.size()) {
    folder.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  }
  folder.resize(length);
  return folder;
}

// One argument as CommandLineToArgvW reads it back: quoted, and a trailing
// backslash doubled so that it does not take the closing quote ("C:\").
std::wstring Quoted(std::wstring text) {
  std::size_t backslashes = 0;
  while (backslashes < text.size() && text[text.size() - 1 - backslashes] == L'\\') ++backslashes;
  text.append(backslashes, L'\\');
  return L"\"" + text + L"\"";
}

std::wstring DirectoryArguments() { return L"--directory " + Quoted(CurrentFolder()); }

std::string ErrorText(LONG code) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

bool SetSessionStart(bool on, std::string& where, std::string& error) {
  where = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Tervolin";
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    if (on) {
      std::wstring program(32768, L'\0');
      program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
      // Set from the console twin, the session starts the window program
      // beside it, which opens no console.
      const std::wstring twin = L"-cli.exe";
      if (program.size() > twin.size() &&
          lstrcmpiW(program.c_str() + program.size() - twin.size(), twin.c_str()) == 0) {
        const std::wstring window = program.substr(0, program.size() - twin.size()) + L".exe";
        if (GetFileAttributesW(window.c_str()) != INVALID_FILE_ATTRIBUTES) program = window;
      }
      const std::wstring command = Quoted(program) + L" " + DirectoryArguments();
      result = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
      result = RegDeleteValueW(key, kValue);
      if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) error = ErrorText(result);
  return result == ERROR_SUCCESS;
}

bool SessionStartIsOn() {
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool RegisterForRestart() {
  // Not after a crash or a hang: a program that keeps failing is not
  // started again and again.
  return RegisterApplicationRestart(DirectoryArguments().c_str(), RESTART_NO_CRASH | RESTART_NO_HANG) == S_OK;
}

bool ChangeDirectoryToArgument(int index, const std::string& narrow) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  bool changed = false;
  if (arguments != nullptr && index < count) changed = SetCurrentDirectoryW(arguments[index]) != 0;
  if (arguments != nullptr) LocalFree(arguments);
  return changed || SetCurrentDirectoryA(narrow.c_str()) != 0;
}

}  // namespace platform
