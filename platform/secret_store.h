// The user's secret store: the Secret Service over D-Bus (GNOME Keyring,
// KWallet) through libsecret on Linux, Credential Manager on Windows. A
// secret is found by what it is for (`kind`: "password", "oauth2"), the
// server and the user name, so one user keeps apart the secrets of
// several accounts.
#pragma once

#include <string>

namespace platform {

enum class SecretStatus { Found, NotFound, Unavailable };

struct SecretLookup {
  SecretStatus status = SecretStatus::NotFound;
  std::string secret;  // when Found
  std::string why;     // when Unavailable: the store's own words
};

SecretLookup LoadSecret(const std::string& kind, const std::string& server, const std::string& user);
// Stores (replaces) the secret; `label` is what the store's own tools show.
// Returns an empty text, or why it could not (the store's own words).
std::string SaveSecret(const std::string& kind, const std::string& server, const std::string& user,
                       const std::string& secret, const std::string& label);
// Where the secret store is on this system and how to get one running, for
// the message that a store is missing.
std::string SecretStoreHelp();

}  // namespace platform
