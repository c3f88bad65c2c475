// Loads secur32.dll and crypt32.dll from the system folder (see the header).
#include "platform/tls_schannel_library.h"

namespace platform::schannel {

namespace {

// A library of the system from the system folder only, never from the
// program's folder nor the working folder.
HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE library = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return library;
  // Windows 7 without its loader update knows no search flags: the full path.
  wchar_t folder[MAX_PATH] = L"";
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, n) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Finds `name` in `library` into `slot`; false (and the reason in
// `problem`) when it is not there.
template <class Fn>
bool Find(HMODULE library, const char* dll, const char* name, Fn& slot, std::string& problem) {
  slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  if (slot == nullptr) problem = std::string("the system's ") + dll + " has no " + name;
  return slot != nullptr;
}

Libraries LoadAll() {
  Libraries loaded;
  // crypt32 first: secur32 may load it in turn, and then a missing crypt32
  // would be reported as a missing secur32.
  HMODULE crypt32 = LoadSystemLibrary(L"crypt32.dll");
  if (crypt32 == nullptr) {
    loaded.problem = "crypt32.dll cannot be loaded from the system folder";
    return loaded;
  }
  HMODULE secur32 = LoadSystemLibrary(L"secur32.dll");
  if (secur32 == nullptr) {
    loaded.problem = "secur32.dll cannot be loaded from the system folder";
    return loaded;
  }

  INIT_SECURITY_INTERFACE_W init = nullptr;
  if (!Find(secur32, "secur32.dll", "InitSecurityInterfaceW", init, loaded.problem)) return loaded;
  const SecurityFunctionTableW* table = init();
  if (table == nullptr || table->AcquireCredentialsHandleW == nullptr || table->FreeCredentialsHandle == nullptr ||
      table->InitializeSecurityContextW == nullptr || table->DeleteSecurityContext == nullptr ||
      table->ApplyControlToken == nullptr || table->QueryContextAttributesW == nullptr ||
      table->FreeContextBuffer == nullptr || table->EncryptMessage == nullptr || table->DecryptMessage == nullptr) {
    loaded.problem = "the system's secur32.dll gives no complete security function table";
    return loaded;
  }

  CryptCalls& c = loaded.crypt;
  const char* dll = "crypt32.dll";
  std::string& problem = loaded.problem;
  const bool found =
      Find(crypt32, dll, "CertOpenStore", c.CertOpenStore, problem) &&
      Find(crypt32, dll, "CertCloseStore", c.CertCloseStore, problem) &&
      Find(crypt32, dll, "CertAddStoreToCollection", c.CertAddStoreToCollection, problem) &&
      Find(crypt32, dll, "CertCreateCertificateContext", c.CertCreateCertificateContext, problem) &&
      Find(crypt32, dll, "CertFreeCertificateContext", c.CertFreeCertificateContext, problem) &&
      Find(crypt32, dll, "CertAddCertificateContextToStore", c.CertAddCertificateContextToStore, problem) &&
      Find(crypt32, dll, "CertEnumCertificatesInStore", c.CertEnumCertificatesInStore, problem) &&
      Find(crypt32, dll, "CertFindExtension", c.CertFindExtension, problem) &&
      Find(crypt32, dll, "CertGetCertificateChain", c.CertGetCertificateChain, problem) &&
      Find(crypt32, dll, "CertFreeCertificateChain", c.CertFreeCertificateChain, problem) &&
      Find(crypt32, dll, "CertVerifyCertificateChainPolicy", c.CertVerifyCertificateChainPolicy, problem) &&
      Find(crypt32, dll, "CertVerifyTimeValidity", c.CertVerifyTimeValidity, problem) &&
      Find(crypt32, dll, "CryptDecodeObjectEx", c.CryptDecodeObjectEx, problem) &&
      Find(crypt32, dll, "CryptStringToBinaryA", c.CryptStringToBinaryA, problem);
  if (found) loaded.sspi = table;
  return loaded;
}

}  // namespace

const Libraries& Load() {
  static const Libraries libraries = LoadAll();
  return libraries;
}

}  // namespace platform::schannel
