// `tervolin --sign-in` and `tervolin --store-password`: what puts the
// account's secrets into the secret store, for the data.dat of the current
// folder (line 13 the server, 16 the user name, 19 how to log in).
//
// The sign-in runs the authorization code grant with PKCE (RFC 7636, S256)
// in the system's browser, which comes back to a one-shot listener on
// 127.0.0.1 (RFC 8252, 7.3); or, with --device or where the issuer is to be
// used from another machine's browser, the device grant (RFC 8628): the
// program prints an address and a code and polls within the issuer's
// interval. Either is bounded (SignInTimeLimit, or --timeout). The tokens go
// into the secret store only; nothing is printed of them.
#pragma once

#include <iostream>
#include <string>

// The bound on a whole sign-in, in seconds.
inline constexpr int SignInTimeLimit = 300;

struct SignInOptions {
  bool device = false;
  int timeoutSeconds = SignInTimeLimit;
};

// Both return the program's exit status (0 done, 1 failed), the failure
// written to `err` as "tervolin: ...".
int RunSignIn(const SignInOptions& options, std::ostream& out, std::ostream& err);
int RunStorePassword(std::ostream& out, std::ostream& err);

// The page the browser shows once the listener has the answer.
std::string SignInPage(bool signedIn);
