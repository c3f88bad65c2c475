// Private to tls_schannel.cpp: the system's TLS libraries, secur32.dll
// (SChannel, through the security function table) and crypt32.dll
// (certificates, stores and chains), loaded at run time from the system
// folder only. Neither is a known DLL on every Windows, so a normal import
// would take a library of the same name from the program's folder (a
// Downloads folder) before the system's.
#pragma once

// The chain parameters' retrieval time-out (before wincrypt.h, which the
// security headers may include).
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "platform/win32_native.h"
//
#define SECURITY_WIN32
// SCH_CREDENTIALS and its TLS parameters (Windows 10 1809 and later; the
// code falls back to SCHANNEL_CRED where the system refuses them).
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
//
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <string>

namespace platform::schannel {

// The crypt32 calls the channel makes, found by name.
struct CryptCalls {
  decltype(&::CertOpenStore) CertOpenStore;
  decltype(&::CertCloseStore) CertCloseStore;
  decltype(&::CertAddStoreToCollection) CertAddStoreToCollection;
  decltype(&::CertCreateCertificateContext) CertCreateCertificateContext;
  decltype(&::CertFreeCertificateContext) CertFreeCertificateContext;
  decltype(&::CertAddCertificateContextToStore) CertAddCertificateContextToStore;
  decltype(&::CertEnumCertificatesInStore) CertEnumCertificatesInStore;
  decltype(&::CertFindExtension) CertFindExtension;
  decltype(&::CertGetCertificateChain) CertGetCertificateChain;
  decltype(&::CertFreeCertificateChain) CertFreeCertificateChain;
  decltype(&::CertVerifyCertificateChainPolicy) CertVerifyCertificateChainPolicy;
  decltype(&::CertVerifyTimeValidity) CertVerifyTimeValidity;
  decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx;
  decltype(&::CryptStringToBinaryA) CryptStringToBinaryA;
};

struct Libraries {
  // SChannel's calls (AcquireCredentialsHandleW, InitializeSecurityContextW,
  // EncryptMessage, ...); null when the libraries could not be loaded.
  const SecurityFunctionTableW* sspi = nullptr;
  CryptCalls crypt{};
  // Why they could not be loaded, for the user; empty when they were.
  std::string problem;
};

// Loaded on the first call and kept for the program's life; every later
// call gives the same answer.
const Libraries& Load();

}  // namespace platform::schannel
