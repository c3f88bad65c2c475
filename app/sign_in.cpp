#include "app/sign_in.h"

#include <algorithm>

#include "app/oauth_account.h"
#include "app/settings.h"
#include "framework/exception.h"
#include "framework/sha256.h"
#include "framework/sysutils.h"
#include "framework/text_file.h"
#include "platform/loopback_listener.h"
#include "platform/system.h"

namespace {

struct Account {
  std::string host;  // line 13's host
  std::string user;  // line 16
  std::string line19;
};

Account ReadAccount() {
  // A file others may change could send the sign-in to an issuer of theirs.
  const SettingsFileModeCheck modes = CheckSettingsFileModes(platform::GetFileModes(SettingsFileName));
  if (!modes.refusal.empty()) throw Exception(modes.refusal);
  TTextFile file;
  file.SetLimits(SettingsLineLimit, SettingsFileLimit);
  file.Reset(SettingsFileName);
  std::string lines[19];
  for (std::string& line : lines) line = file.ReadLn();
  file.Close();
  Account a;
  // The NUL check runs before the parse; its 0 sets no length limit. The port is dropped, as the
  // secret is filed by host and user alone.
  a.host = ParseSmtpServer(CheckedSetting(lines[12], 13, 0)).host;
  a.user = CheckedSetting(lines[15], 16, 0);
  a.line19 = CheckedSetting(lines[18], 19, 0);
  if (a.host.empty()) throw Exception("Line 13 of data.dat names no SMTP server.");
  return a;
}

// Appends to a form that already has fields, hence the leading "&". A provider without a client
// secret sends no such field rather than an empty one.
void WithSecret(std::string& form, const OAuthProvider& provider) {
  if (!provider.clientSecret.empty()) form += "&" + FormEncode({{"client_secret", provider.clientSecret}});
}

TokenRecord RecordFrom(const ServiceAnswer& answer, const OAuthProvider& provider) {
  TokenRecord record;
  record.accessToken = answer.json.Get("access_token").AsString();
  record.refreshToken = answer.json.Get("refresh_token").AsString();
  // The answer gives a lifetime in seconds; the record keeps the moment it ends, which stays
  // meaningful once the record is stored. 3600 is the fallback.
  record.expiresAt = UnixNow() + answer.json.Get("expires_in").AsInteger(3600);
  record.tokenEndpoint = provider.tokenEndpoint;
  if (record.accessToken.empty()) throw Exception("The token answer holds no access token.");
  if (record.refreshToken.empty())
    throw Exception(
        "The issuer gave no refresh token, so the program could not renew the sign-in; the scope must "
        "allow it (offline_access with Microsoft and most issuers).");
  return record;
}

// RFC 8628: the code and the address for the user, then the token endpoint
// polled at the given interval until the user has answered or the code or
// our bound has expired.
TokenRecord DeviceSignIn(const OAuthProvider& provider, int timeoutSeconds, std::ostream& out) {
  if (provider.deviceEndpoint.empty())
    throw Exception(provider.name + " offers no device sign-in; run tervolin --sign-in without --device.");
  std::string form = FormEncode({{"client_id", provider.clientId}, {"scope", provider.scope}});
  WithSecret(form, provider);
  const ServiceAnswer start = CallService(provider.deviceEndpoint, form);
  const std::string deviceCode = start.json.Get("device_code").AsString();
  const std::string userCode = start.json.Get("user_code").AsString();
  std::string address = start.json.Get("verification_uri").AsString();
  if (address.empty()) address = start.json.Get("verification_url").AsString();  // Google's spelling
  if (start.status != 200 || deviceCode.empty() || userCode.empty() || address.empty())
    throw Exception("The device sign-in did not start (" + ServiceError(start) + ").");
  // The clamp keeps a server's 0 from turning the loop into constant polling, and a huge value
  // from using up the whole time in one wait.
  long long interval = std::clamp<long long>(start.json.Get("interval").AsInteger(5), 1, 60);
  const long long expiresIn = start.json.Get("expires_in").AsInteger(600);
  const std::uint64_t end = platform::GetTickCount64() + 1000ull * std::min<long long>(expiresIn, timeoutSeconds);
  out << "To sign in, open " << EscapeControlBytes(address) << " in a browser and enter the code "
      << EscapeControlBytes(userCode) << " (within " << std::min<long long>(expiresIn, timeoutSeconds) / 60 + 1
      << " minutes)." << std::endl;
  while (true) {
    // The time of the next poll is tested before the wait: with 300 seconds and an interval of 5,
    // a poll due at 300 is not made, and the user is told without another sleep.
    if (platform::GetTickCount64() + 1000ull * interval >= end)
      throw Exception("The sign-in was not completed in time; run tervolin --sign-in again.");
    platform::Sleep(static_cast<unsigned>(interval * 1000));
    std::string poll = FormEncode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                   {"device_code", deviceCode},
                                   {"client_id", provider.clientId}});
    WithSecret(poll, provider);
    const ServiceAnswer answer = CallService(provider.tokenEndpoint, poll);
    if (answer.status == 200) return RecordFrom(answer, provider);
    const std::string error = answer.json.Get("error").AsString();
    // Without status 200 the error field decides: pending keeps the pace, slow_down lengthens the
    // later waits (5 becomes 10), and anything else ends the sign-in.
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      interval += 5;
      continue;
    }
    throw Exception("The sign-in was not completed (" + ServiceError(answer) + ").");
  }
}

// RFC 6749, 4.1 with PKCE (RFC 7636, S256) and a loopback redirect
// (RFC 8252, 7.3): the browser comes back to http://127.0.0.1:PORT/ with
// the code and our state; only that request is answered.
TokenRecord BrowserSignIn(const OAuthProvider& provider, const std::string& user, int timeoutSeconds,
                          std::ostream& out) {
  // The listener comes first because its port is part of the redirect address.
  platform::LoopbackListener listener;
  const std::string redirect = "http://127.0.0.1:" + IntToStr(listener.Port()) + "/";
  // state ties the browser's return to this run. The verifier is held back: the address carries
  // just its SHA-256, and the token request shows the verifier itself, so a code alone cannot be
  // exchanged.
  const std::string state = Base64Url(platform::RandomBytes(24));
  const std::string verifier = Base64Url(platform::RandomBytes(32));
  const std::string& endpoint = provider.authorizationEndpoint;
  // The endpoint may already hold a query, which decides between "?" and "&".
  // authorizationParameters is added as it stands, so it must already be encoded.
  const std::string address = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
                              FormEncode({{"response_type", "code"},
                                          {"client_id", provider.clientId},
                                          {"redirect_uri", redirect},
                                          {"scope", provider.scope},
                                          {"state", state},
                                          {"code_challenge", Base64Url(Sha256(verifier))},
                                          {"code_challenge_method", "S256"},
                                          {"login_hint", user}}) +
                              (provider.authorizationParameters.empty() ? "" : "&" + provider.authorizationParameters);
  out << "Sign in to " << EscapeControlBytes(provider.name) << " in the browser that opens now (within "
      << timeoutSeconds / 60 << " min " << timeoutSeconds % 60 << " s). If none opens, open this address:\n"
      << address << std::endl;
  // The address was printed before this call, so the user can still open it by hand when no
  // browser starts; the wait below begins either way.
  platform::ShellOpen(address);
  std::string target;
  std::string code, error;
  const bool answered = listener.Await(
      [&](const std::string& requested) {
        const std::size_t q = requested.find('?');
        // Returning false declines a request, such as "/favicon.ico" or one with a wrong state.
        // code and error are set after both checks, so a foreign request leaves no values in them.
        if (q == std::string::npos || requested.compare(0, q, "/") != 0) return false;
        const std::string query = requested.substr(q + 1);
        if (QueryValue(query, "state") != state) return false;  // not the answer to this sign-in
        code = QueryValue(query, "code");
        error = QueryValue(query, "error");
        return true;
      },
      SignInPage(true), static_cast<unsigned>(timeoutSeconds) * 1000u, &target);
  if (!answered) throw Exception("The sign-in was not completed in time; run tervolin --sign-in again.");
  if (code.empty())
    throw Exception("The sign-in was refused at " + provider.name + " (" + (error.empty() ? "no code" : error) + ").");
  // The token endpoint compares redirect_uri with the one sent before, so the same string is used,
  // port included.
  std::string form = FormEncode({{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", redirect},
                                 {"client_id", provider.clientId},
                                 {"code_verifier", verifier}});
  WithSecret(form, provider);
  const ServiceAnswer answer = CallService(provider.tokenEndpoint, form);
  if (answer.status != 200) throw Exception("The sign-in's code was refused (" + ServiceError(answer) + ").");
  return RecordFrom(answer, provider);
}

}  // namespace

std::string SignInPage(bool signedIn) {
  // The text is fixed before the browser's answer is known, and a refusal gets the same page, so
  // it speaks of an answer, not of success.
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>Tervolin</title></head><body><p>") +
         (signedIn ? "Tervolin has the answer of the sign-in. You may close this page and go back to the program."
                   : "The sign-in was not completed.") +
         "</p></body></html>";
}

int RunSignIn(const SignInOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const Account account = ReadAccount();
    if (!IsOAuthSetting(account.line19))
      throw Exception("Line 19 of data.dat does not ask for a sign-in: write it as " + std::string(OAuthPrefix) +
                      "microsoft CLIENT_ID, " + OAuthPrefix + "google CLIENT_ID or " + OAuthPrefix +
                      "https://issuer.example CLIENT_ID.");
    OAuthProvider provider = ParseOAuthSetting(account.line19);
    // This must precede the sign-in, since both ways of signing in read the provider's endpoints.
    DiscoverEndpoints(provider);
    const TokenRecord record = options.device ? DeviceSignIn(provider, options.timeoutSeconds, out)
                                              : BrowserSignIn(provider, account.user, options.timeoutSeconds, out);
    SaveTokenRecord(account.host, account.user, record);
    out << "Signed in: the sign-in for " << EscapeControlBytes(account.user) << " at "
        << EscapeControlBytes(account.host) << " is in the secret store." << std::endl;
    return 0;
  } catch (const std::exception& e) {
    err << "tervolin: " << EscapeControlBytes(e.what(), true) << std::endl;
    return 1;
  }
}

int RunStorePassword(std::ostream& out, std::ostream& err) {
  try {
    const Account account = ReadAccount();
    std::string password;
    // Host and user come from data.dat and go to the terminal, so they are escaped in the prompt
    // too. A false result ends in the catch below, before anything is saved.
    if (!platform::ReadHiddenLine(
            "Password for " + EscapeControlBytes(account.user) + " at " + EscapeControlBytes(account.host) + ": ",
            &password))
      throw Exception("No password was given.");
    SavePassword(account.host, account.user, password);
    out << "The password for " << EscapeControlBytes(account.user) << " at " << EscapeControlBytes(account.host)
        << " is in the secret store; leave line 19 of data.dat empty to use it." << std::endl;
    return 0;
  } catch (const std::exception& e) {
    err << "tervolin: " << EscapeControlBytes(e.what(), true) << std::endl;
    return 1;
  }
}
