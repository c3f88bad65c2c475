// SHA-256 (FIPS 180-4), for the PKCE code challenge of a sign-in
// (RFC 7636: BASE64URL(SHA256(verifier))): the one digest the program
// needs, the same on both systems without a crypto library above platform/.
#pragma once

#include <string>

// The 32-byte digest of `data`.
std::string Sha256(const std::string& data);
// RFC 4648's base64url without padding, as OAuth writes its values.
std::string Base64Url(const std::string& bytes);
