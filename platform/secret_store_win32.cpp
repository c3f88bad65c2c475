// Credential Manager: one generic credential of the user per secret, named
// "Tervolin/<kind>/<user>@<server>", the secret its blob (UTF-8 bytes).
#include "platform/win32_native.h"

#include <wincred.h>

#include <string>

#include "platform/secret_store.h"

namespace platform {

namespace {

// Converts UTF-8 in two passes: the first, without a buffer, returns the number of UTF-16 units,
// the second fills a string of that size. The byte length is passed explicitly, so n counts no
// terminator: a two-byte "é" gives n = 1. Empty text returns early because the system call rejects
// a zero length.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// Loading and saving both build the name here; changing the format would leave secrets already
// stored out of reach.
std::wstring TargetName(const std::string& kind, const std::string& server, const std::string& user) {
  return Wide("Tervolin/" + kind + "/" + user + "@" + server);
}

std::string ErrorText(DWORD code) {
  char* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the pointer,
  // hence the cast and the LocalFree below. A code without a system message leaves buffer null and
  // yields its number, as in "error 1234".
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = buffer ? buffer : "error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace

SecretLookup LoadSecret(const std::string& kind, const std::string& server, const std::string& user) {
  SecretLookup result;
  PCREDENTIALW credential = nullptr;
  const std::wstring target = TargetName(kind, server, user);
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    // A missing credential is an ordinary answer and keeps the default NotFound; other failures
    // count as the store being unavailable.
    if (code != ERROR_NOT_FOUND) {
      result.status = SecretStatus::Unavailable;
      result.why = ErrorText(code);
    }
    return result;
  }
  result.status = SecretStatus::Found;
  // The blob carries a length and no terminator, and it must be copied before CredFree releases
  // it.
  result.secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  CredFree(credential);
  return result;
}

std::string SaveSecret(const std::string& kind, const std::string& server, const std::string& user,
                       const std::string& secret, const std::string& label) {
  // The credential only points into these strings, so they must live until CredWriteW returns. The
  // fixed prefix keeps target from being empty.
  std::wstring target = TargetName(kind, server, user);
  std::wstring comment = Wide(label);
  std::wstring userName = Wide(user);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = &target[0];
  credential.Comment = comment.empty() ? nullptr : &comment[0];
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // Kept after logoff for this user's later sessions on this computer, but not carried to others.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = userName.empty() ? nullptr : &userName[0];
  if (CredWriteW(&credential, 0)) return std::string();
  return ErrorText(GetLastError());
}

std::string SecretStoreHelp() {
  return "Tervolin keeps secrets in Windows' Credential Manager, which did not answer. It runs in every user "
         "session; a service account or a session without a user profile has none";
}

}  // namespace platform
