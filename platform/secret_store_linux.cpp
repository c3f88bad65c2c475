// The Secret Service (org.freedesktop.secrets on the session bus) through
// libsecret, under a schema of our own whose attributes say what the
// secret is for. libsecret (and GLib, GIO and libgcrypt behind it: 13
// libraries) is loaded on the first use of a secret, so a cycle that
// needs none (a password in data.dat) loads none of it.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "platform/secret_store.h"

namespace platform {

namespace {

constexpr char kLibrary[] = "libsecret-1.so.0";

// The calls of libsecret and GLib used here, resolved from the library.
struct Library {
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&g_error_free) free_error = nullptr;
  std::string why;  // when it could not be loaded
};

const Library& Secret() {
  static Library library;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      library.why = std::string("cannot load ") + kLibrary + ": " + (why ? why : "not found");
      return;
    }
    auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (function == nullptr && library.why.empty()) library.why = std::string(kLibrary) + " lacks " + name;
    };
    resolve(library.lookup, "secret_password_lookup_sync");
    resolve(library.clear, "secret_password_clear_sync");
    resolve(library.store, "secret_password_store_sync");
    resolve(library.free_password, "secret_password_free");
    resolve(library.free_error, "g_error_free");  // GLib's, found through libsecret's own dependencies
  });
  return library;
}

const SecretSchema* Schema() {
  static const SecretSchema schema = {"org.tervolin.Secret",
                                      // Matched by the attributes alone, so a secret stored with another tool
                                      // (secret-tool store kind password server ... user ...) is found too.
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::string TakeError(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  if (error) Secret().free_error(error);
  return text;
}

}  // namespace

SecretLookup LoadSecret(const std::string& kind, const std::string& server, const std::string& user) {
  const Library& secret = Secret();
  if (!secret.why.empty()) return SecretLookup{SecretStatus::Unavailable, std::string(), secret.why};
  GError* error = nullptr;
  gchar* found = secret.lookup(Schema(), nullptr, &error, "kind", kind.c_str(), "server", server.c_str(), "user",
                               user.c_str(), nullptr);
  SecretLookup result;
  if (error) {
    result.status = SecretStatus::Unavailable;
    result.why = TakeError(error);
  } else if (found) {
    result.status = SecretStatus::Found;
    result.secret = found;
  }
  if (found) secret.free_password(found);
  return result;
}

std::string SaveSecret(const std::string& kind, const std::string& server, const std::string& user,
                       const std::string& secret, const std::string& label) {
  const Library& library = Secret();
  if (!library.why.empty()) return library.why;
  GError* error = nullptr;
  // Storing replaces only an item of the same schema; one stored by another
  // tool under the same attributes would stay beside it and could be found
  // first. So every item of this secret goes first.
  library.clear(Schema(), nullptr, &error, "kind", kind.c_str(), "server", server.c_str(), "user", user.c_str(),
                nullptr);
  if (error) return TakeError(error);
  library.store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "kind",
                kind.c_str(), "server", server.c_str(), "user", user.c_str(), nullptr);
  return error ? TakeError(error) : std::string();
}

std::string SecretStoreHelp() {
  return "Tervolin keeps secrets in the desktop's secret store (the Secret Service on the session's D-Bus: GNOME "
         "Keyring or KWallet), and none answered. Log in to a desktop session that runs one, or start one yourself, "
         "for example: dbus-run-session -- sh -c 'gnome-keyring-daemon --unlock; tervolin --once' (the keyring's "
         "password on standard input), or install gnome-keyring";
}

}  // namespace platform
