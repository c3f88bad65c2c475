// The Secret Service (org.freedesktop.secrets on the session bus) through
// libsecret, under a schema of our own whose attributes say what the
// secret is for.
#include <libsecret/secret.h>

#include "platform/secret_store.h"

namespace platform {

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.tervolin.Secret",
      // Matched by the attributes alone, so a secret stored with another tool
      // (secret-tool store kind password server ... user ...) is found too.
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string TakeError(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

SecretLookup LoadSecret(const std::string& kind, const std::string& server, const std::string& user) {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "kind", kind.c_str(), "server",
                                             server.c_str(), "user", user.c_str(), nullptr);
  SecretLookup result;
  if (error) {
    result.status = SecretStatus::Unavailable;
    result.why = TakeError(error);
  } else if (found) {
    result.status = SecretStatus::Found;
    result.secret = found;
  }
  if (found) secret_password_free(found);
  return result;
}

std::string SaveSecret(const std::string& kind, const std::string& server, const std::string& user,
                       const std::string& secret, const std::string& label) {
  GError* error = nullptr;
  // Storing replaces only an item of the same schema; one stored by another
  // tool under the same attributes would stay beside it and could be found
  // first. So every item of this secret goes first.
  secret_password_clear_sync(Schema(), nullptr, &error, "kind", kind.c_str(), "server", server.c_str(), "user",
                             user.c_str(), nullptr);
  if (error) return TakeError(error);
  secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                             "kind", kind.c_str(), "server", server.c_str(), "user", user.c_str(), nullptr);
  return error ? TakeError(error) : std::string();
}

std::string SecretStoreHelp() {
  return "Tervolin keeps secrets in the desktop's secret store (the Secret Service on the session's D-Bus: GNOME "
         "Keyring or KWallet), and none answered. Log in to a desktop session that runs one, or start one yourself, "
         "for example: dbus-run-session -- sh -c 'gnome-keyring-daemon --unlock; tervolin --once' (the keyring's "
         "password on standard input), or install gnome-keyring";
}

}  // namespace platform
