/*
 * Sets up the mail account's login, either a password or an OAuth access token, and keeps that
 * token fresh. PrepareLogin runs first and, for OAuth, takes the stored record, renews it over
 * https when it is about to expire and saves it again before the token is used.
 * StoredPasswordIfAsked comes later, once the server has said which logins it offers. After a
 * failed mailing, TokenRefusalInWords clears a refused access token from the same record, which
 * makes the next PrepareLogin renew it. The record in the secret store, found by host and user, is
 * the state these steps share.
 */
#include "app/oauth_account.h"

#include <chrono>
#include <memory>
#include <vector>

#include "framework/exception.h"
#include "framework/sysutils.h"
#include "framework/timer.h"
#include "http/nm_http.h"
#include "platform/secret_store.h"
#include "smtp/smtp.h"

// A distributor's own app registrations (CMake: TERVOLIN_MICROSOFT_CLIENT_ID,
// TERVOLIN_GOOGLE_CLIENT_ID); empty unless the build gives them.
#ifndef TERVOLIN_MICROSOFT_CLIENT_ID
#define TERVOLIN_MICROSOFT_CLIENT_ID ""
#endif
#ifndef TERVOLIN_GOOGLE_CLIENT_ID
#define TERVOLIN_GOOGLE_CLIENT_ID ""
#endif

namespace {

// These two kinds keep a password and a token record for the same host and user apart. They are
// part of the key for saving and loading, so a changed value would no longer find secrets stored
// under the old one.
const char kPasswordKind[] = "password";
const char kTokenKind[] = "oauth2";

// The endpoints are filled in and marked as discovered, so DiscoverEndpoints makes no request for
// a preset. The client ID may be empty, in which case ParseOAuthSetting demands one from the line.
OAuthProvider Microsoft() {
  OAuthProvider p;
  p.name = "microsoft";
  p.issuer = "https://login.microsoftonline.com/common/v2.0";
  p.authorizationEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  p.tokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  p.deviceEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
  p.scope = "https://outlook.office.com/SMTP.Send offline_access";
  p.clientId = TERVOLIN_MICROSOFT_CLIENT_ID;
  p.discovered = true;
  return p;
}

OAuthProvider Google() {
  OAuthProvider p;
  p.name = "google";
  p.issuer = "https://accounts.google.com";
  p.authorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  p.tokenEndpoint = "https://oauth2.googleapis.com/token";
  p.deviceEndpoint = "https://oauth2.googleapis.com/device/code";
  p.scope = "https://mail.google.com/";
  // Google gives a refresh token only when asked for offline access, and
  // again on a later sign-in only with the consent page shown again.
  p.authorizationParameters = "access_type=offline&prompt=consent";
  p.clientId = TERVOLIN_GOOGLE_CLIENT_ID;
  p.discovered = true;
  return p;
}

// Runs of blanks and tabs separate words and give no empty ones. A word therefore cannot contain a
// blank, which is why a scope list in the setting is joined by commas.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A port stays part of the result, and a text without "//" is read from its start.
std::string HostOf(const std::string& url) {
  std::string rest = url.substr(url.find("//") == std::string::npos ? 0 : url.find("//") + 2);
  return rest.substr(0, rest.find('/'));
}

bool IsHttps(const std::string& url) { return StartsWith(LowerCase(url), "https://") && url.size() > 8; }

// Callers rely on this not returning: they go on to use the looked-up secret without a further
// check.
[[noreturn]] void StoreMissing(const std::string& why) {
  throw Exception("No secret store answered (" + why + "). " + platform::SecretStoreHelp() + ".");
}

}  // namespace

bool IsOAuthSetting(const std::string& line) { return StartsWith(line, OAuthPrefix); }

// The line must begin with OAuthPrefix, which is cut off by length without a test; PrepareLogin
// checks that first. For example "oauth2:google abc scope=x,y" gives the Google preset with client
// ID "abc" and the scope "x y".
OAuthProvider ParseOAuthSetting(const std::string& line) {
  const std::vector<std::string> words = Words(line.substr(std::char_traits<char>::length(OAuthPrefix)));
  // It always throws; the declared return type only lets the callers write "return fail(...)".
  auto fail = [&](const std::string& why) -> OAuthProvider {
    throw Exception("Line 19 of data.dat (" + std::string(OAuthPrefix) + "...) " + why + ".");
  };
  if (words.empty()) return fail("names no provider: write microsoft, google or the issuer's https address");
  OAuthProvider p;
  const std::string name = LowerCase(words[0]);
  if (name == "microsoft") {
    p = Microsoft();
  } else if (name == "google") {
    p = Google();
  } else if (IsHttps(words[0])) {
    p.name = words[0];
    // The address keeps the user's spelling, because DiscoverEndpoints compares it exactly with
    // the issuer in the metadata. Slashes at its end come off so that the paths appended there do
    // not start with a double slash.
    p.issuer = words[0];
    while (p.issuer.size() > 9 && p.issuer.back() == '/') p.issuer.pop_back();
    // A scope= word replaces this default entirely, so offline_access has to be named there again
    // if it is still wanted.
    p.scope = "offline_access";
  } else {
    return fail("names the provider \"" + words[0] +
                "\": write microsoft, google or the issuer's address, which must begin with https://");
  }
  // The two prefixes are tested before the position, so a secret= right after the provider is not
  // taken for a client ID. A bare word counts as the client ID only in second place:
  // "oauth2:google secret=s abc" is refused at "abc".
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (StartsWith(words[i], "secret=")) {
      p.clientSecret = words[i].substr(7);
    } else if (StartsWith(words[i], "scope=")) {
      p.scope = words[i].substr(6);
      for (char& c : p.scope)
        if (c == ',') c = ' ';
    } else if (i == 1) {
      p.clientId = words[i];
    } else {
      return fail("holds \"" + words[i] + "\", which is neither secret=... nor scope=...");
    }
  }
  // Tested after the loop because the ID may come from the build's preset or from the line, and
  // the line's one wins.
  if (p.clientId.empty())
    return fail("gives no client ID: register the program with " + p.name +
                " as a desktop app and write its client ID after the provider");
  return p;
}

// Tries two metadata addresses in turn. An address that cannot be reached, gives no JSON or
// answers with another status than 200 leads to the next one; metadata that was received but does
// not fit ends the search with an exception. The endpoints count as known only when all checks
// have passed.
void DiscoverEndpoints(OAuthProvider& provider) {
  if (provider.discovered) return;
  // RFC 8414, 3: the well-known path goes between the host and the issuer's
  // own path; OpenID discovery appends its path to the issuer.
  const std::string host = HostOf(provider.issuer);
  const std::size_t pathAt = provider.issuer.find('/', provider.issuer.find("//") + 2);
  const std::string path = pathAt == std::string::npos ? "" : provider.issuer.substr(pathAt);
  // For an issuer on host h with the path /t, the first candidate is
  // h/.well-known/oauth-authorization-server/t and the second
  // h/t/.well-known/openid-configuration.
  const std::string candidates[] = {"https://" + host + "/.well-known/oauth-authorization-server" + path,
                                    provider.issuer + "/.well-known/openid-configuration"};
  std::string failures;
  for (const std::string& url : candidates) {
    ServiceAnswer answer;
    try {
      answer = CallService(url, "");
    } catch (const Exception& e) {
      // Each failure overwrites the one before, so the final exception tells of the last address
      // tried.
      failures = e.Message();
      continue;
    }
    if (answer.status != 200) {
      failures = "The authorization server " + host + " has no metadata at " + url + " (HTTP status " +
                 IntToStr(answer.status) + ")";
      continue;
    }
    const TJsonValue& m = answer.json;
    // The comparison is exact. Metadata of another issuer must not decide where codes and refresh
    // tokens are sent.
    if (m.Get("issuer").AsString() != provider.issuer)
      throw Exception("The metadata at " + url + " is for the issuer \"" + m.Get("issuer").AsString() + "\", not for " +
                      provider.issuer + " (line 19 of data.dat)");
    provider.authorizationEndpoint = m.Get("authorization_endpoint").AsString();
    provider.tokenEndpoint = m.Get("token_endpoint").AsString();
    provider.deviceEndpoint = m.Get("device_authorization_endpoint").AsString();
    for (const std::string* endpoint : {&provider.authorizationEndpoint, &provider.tokenEndpoint})
      if (!IsHttps(*endpoint))
        throw Exception("The metadata of " + provider.issuer + " names no https authorization and token endpoints");
    // The device endpoint is optional, so one without https is treated as absent instead of
    // failing the whole discovery.
    if (!provider.deviceEndpoint.empty() && !IsHttps(provider.deviceEndpoint)) provider.deviceEndpoint.clear();
    provider.discovered = true;
    return;
  }
  throw Exception(failures);
}

// The key names must match those in FromJson; renaming one would lose that field of records
// already stored.
std::string TokenRecord::ToJson() const {
  return "{\"refresh_token\":" + JsonQuote(refreshToken) + ",\"access_token\":" + JsonQuote(accessToken) +
         ",\"expires_at\":" + std::to_string(expiresAt) + ",\"token_endpoint\":" + JsonQuote(tokenEndpoint) + "}";
}

TokenRecord TokenRecord::FromJson(const std::string& text) {
  TokenRecord r;
  try {
    const TJsonValue v = TJsonValue::Parse(text);
    r.refreshToken = v.Get("refresh_token").AsString();
    r.accessToken = v.Get("access_token").AsString();
    // An expiry of 0 lies far in the past, so AccessTokenFor renews such a token instead of using
    // it.
    r.expiresAt = v.Get("expires_at").AsInteger(0);
    r.tokenEndpoint = v.Get("token_endpoint").AsString();
  } catch (const EJsonError&) {
    // a damaged record counts as none: the user signs in again
  }
  return r;
}

// Only the values are escaped; the names go out as given and must need no escaping. A blank
// becomes %20, not a plus sign: the value "a b&c" is sent as "a%20b%26c".
std::string FormEncode(std::initializer_list<std::pair<const char*, std::string>> fields) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    // The byte has to be unsigned: with a signed char, a byte from 0x80 up could give a negative
    // index into the digits. 0xE9 gives 14 and 9, so "%E9".
    for (unsigned char c : value) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~') {
        out += char(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  }
  return out;
}

// An escape that is cut short or has no hex digits is kept as it stands, so "100%" comes back
// unchanged. Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
std::string UrlDecode(const std::string& text) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += char(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The query is split at & and = before anything is decoded, so an escaped %26 inside a value does
// not end it. The first pair with the name wins, and a name without "=" gives an empty string,
// just as an absent one does.
std::string QueryValue(const std::string& query, const std::string& name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    if (UrlDecode(pair.substr(0, eq)) == name) return eq == std::string::npos ? "" : UrlDecode(pair.substr(eq + 1));
    // After the last pair this is one past the query's length, which ends the loop.
    pos = end + 1;
  }
  return "";
}

ServiceAnswer CallService(const std::string& url, const std::string& form) {
  const std::string host = HostOf(url);
  if (!IsHttps(url)) throw Exception("The authorization server's address " + url + " is not https");
  // Declared before the timer, so it is destroyed after it; the timer's handler refers to this
  // object and must not outlive it.
  auto http = std::make_unique<TNMHTTP>(nullptr);
  http->SetAllowSecure(true);
  http->SetFormEncodeBody(false);  // the form is encoded already
  http->SetTimeOut(TokenRequestTimeLimit);
  http->SetMaxHeaderSize(64 * 1024);
  http->SetMaxBodySize(256 * 1024);
  http->HeaderInfo()->SetLocalProgram("Tervolin");
  // A token endpoint answers where it is asked: a refresh token or a code
  // never follows a redirection to another address.
  http->OnRedirect = [](TObject*, bool& handled) { handled = true; };
  // TimeOut bounds each wait; this bounds the whole request, also against a
  // server that answers a byte at a time.
  TTimer limit(nullptr);
  limit.SetInterval(static_cast<unsigned>(TokenRequestTimeLimit));
  limit.OnTimer = [&](TObject*) {
    // Switched off first so that the abort is asked for only once.
    limit.SetEnabled(false);
    http->Abort();
  };
  limit.SetEnabled(true);
  limit.UpdateTimer();
  try {
    if (form.empty()) {
      http->Get(url);
    } else {
      http->Post(url, form);
    }
  } catch (const std::exception& e) {
    limit.SetEnabled(false);
    throw Exception("The authorization server " + host + " could not be reached: " + e.what());
  }
  // The time limit covers the request alone; stopping the timer here keeps it from aborting a
  // request that is already complete.
  limit.SetEnabled(false);
  ServiceAnswer answer;
  // The status is passed on without judgement, because a refusal can carry its reason as JSON.
  // Callers must test it themselves before they use the answer.
  answer.status = http->ReplyCode();
  try {
    answer.json = TJsonValue::Parse(http->Body());
  } catch (const EJsonError&) {
    throw Exception("The authorization server " + host + " answered " + url + " with no JSON (HTTP status " +
                    IntToStr(answer.status) + ")");
  }
  http->Disconnect();
  return answer;
}

std::string ServiceError(const ServiceAnswer& answer) {
  std::string error = answer.json.Get("error").AsString();
  if (error.empty()) error = "HTTP status " + IntToStr(answer.status);
  const std::string text = answer.json.Get("error_description").AsString();
  std::string words;
  // Control characters and bytes outside ASCII become blanks, one for each byte, so the
  // description cannot break the message into lines. An "é" in UTF-8 turns into two blanks.
  for (unsigned char c : text) words += (c >= 0x20 && c < 0x7f) ? char(c) : ' ';
  if (words.size() > 300) words = words.substr(0, 300) + "...";
  return words.empty() ? error : error + ": " + words;
}

long long UnixNow() {
  // The system clock is used because the expiry is stored and compared again in a later run; a
  // steady clock has no fixed starting point.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns false both when nothing is stored and when the record holds neither token, as a damaged
// one does. One token is enough for true, so the caller still has to check which one it got. When
// nothing is found, the caller's record is left untouched.
bool LoadTokenRecord(const std::string& host, const std::string& user, TokenRecord* record) {
  const platform::SecretLookup found = platform::LoadSecret(kTokenKind, host, user);
  if (found.status == platform::SecretStatus::Unavailable) StoreMissing(found.why);
  if (found.status == platform::SecretStatus::NotFound) return false;
  *record = TokenRecord::FromJson(found.secret);
  return !record->refreshToken.empty() || !record->accessToken.empty();
}

void SaveTokenRecord(const std::string& host, const std::string& user, const TokenRecord& record) {
  // An empty answer means the secret was saved; otherwise it is the reason, which goes into the
  // exception.
  const std::string why =
      platform::SaveSecret(kTokenKind, host, user, record.ToJson(), "Tervolin sign-in for " + user + " at " + host);
  if (!why.empty()) StoreMissing(why);
}

void SavePassword(const std::string& host, const std::string& user, const std::string& password) {
  const std::string why =
      platform::SaveSecret(kPasswordKind, host, user, password, "Tervolin password for " + user + " at " + host);
  if (!why.empty()) StoreMissing(why);
}

namespace {

// Ends without a full stop so that callers can continue the sentence.
std::string SignInAgain(const std::string& host, const std::string& user) {
  return "Sign in again: run " + std::string(SignInCommand) + " in the folder of data.dat (for " + user + " at " +
         host + ")";
}

// A valid access token for the account, renewed when it expires within the
// margin.
std::string AccessTokenFor(const std::string& host, const std::string& user, const std::string& line19) {
  TokenRecord record;
  if (!LoadTokenRecord(host, user, &record))
    throw Exception("Not signed in: the secret store holds no sign-in for " + user + " at " + host + ". " +
                    SignInAgain(host, user) + ".");
  // The margin leaves time to log in before the token runs out. With 61 seconds left it is still
  // used, with 60 it is renewed.
  if (!record.accessToken.empty() && record.expiresAt - UnixNow() > AccessTokenMargin) return record.accessToken;
  if (record.refreshToken.empty())
    throw Exception("The sign-in for " + user + " at " + host + " has expired and has no refresh token. " +
                    SignInAgain(host, user) + ".");
  OAuthProvider provider = ParseOAuthSetting(line19);
  // The endpoint stored with the record has priority, which saves the metadata requests. One that
  // is discovered here is kept by the save below, but only if the renewal succeeds.
  if (record.tokenEndpoint.empty()) {
    DiscoverEndpoints(provider);
    record.tokenEndpoint = provider.tokenEndpoint;
  }
  const std::string issuerHost = HostOf(record.tokenEndpoint);
  // A client without a secret leaves the field out altogether instead of sending it empty.
  const ServiceAnswer answer = CallService(
      record.tokenEndpoint, provider.clientSecret.empty() ? FormEncode({{"grant_type", "refresh_token"},
                                                                        {"refresh_token", record.refreshToken},
                                                                        {"client_id", provider.clientId}})
                                                          : FormEncode({{"grant_type", "refresh_token"},
                                                                        {"refresh_token", record.refreshToken},
                                                                        {"client_id", provider.clientId},
                                                                        {"client_secret", provider.clientSecret}}));
  const std::string accessToken = answer.json.Get("access_token").AsString();
  if (answer.status != 200 || accessToken.empty()) {
    const std::string error = answer.json.Get("error").AsString();
    // Repeating the request does not cure these three errors, so the message asks for a new
    // sign-in. Other errors may pass and are only reported.
    if (error == "invalid_grant" || error == "invalid_client" || error == "unauthorized_client") {
      // The record stays: every cycle says the same until the user signs in again.
      throw Exception("The authorization server " + issuerHost + " refused to renew the sign-in (" +
                      ServiceError(answer) + "). " + SignInAgain(host, user) + ". Nothing was mailed.");
    }
    throw Exception("The authorization server " + issuerHost + " did not renew the access token (" +
                    ServiceError(answer) + "). Nothing was mailed.");
  }
  record.accessToken = accessToken;
  // The server gives a lifetime, the record keeps a point in time. A lifetime of 3600 received at
  // 1000000 is stored as 1003600, and the token is renewed from 1003540 on. Without a lifetime in
  // the answer, one hour is assumed.
  record.expiresAt = UnixNow() + answer.json.Get("expires_in").AsInteger(3600);
  const std::string rotated = answer.json.Get("refresh_token").AsString();
  // A server may leave the refresh token out when it stays the same, so an empty value must not
  // overwrite the stored one.
  if (!rotated.empty()) record.refreshToken = rotated;
  // Saved before the token is used, because after a rotation the old refresh token may no longer
  // work. If the store fails, the exception ends the login here.
  SaveTokenRecord(host, user, record);
  return record.accessToken;
}

}  // namespace

// Each branch empties the credential of the other kind, so a client that is used again does not
// keep one from an earlier setting. An empty line sets an empty password, which
// StoredPasswordIfAsked can replace later.
void PrepareLogin(TIdSMTP* smtp, const std::string& host, const std::string& user, const std::string& line19) {
  if (!IsOAuthSetting(line19)) {
    smtp->SetAuthenticationType(atLogin);
    smtp->SetAccessToken("");
    smtp->SetPassword(line19);
    return;
  }
  smtp->SetPassword("");
  // This may make a network request and may throw; the authentication type is then still the
  // earlier one.
  smtp->SetAccessToken(AccessTokenFor(host, user, line19));
  smtp->SetAuthenticationType(atOAuth2);
}

void StoredPasswordIfAsked(TIdSMTP* smtp, const std::string& host, const std::string& user, const std::string& line19) {
  if (!line19.empty() || !smtp->AuthTypeOffered(atLogin) || smtp->Authenticated()) return;
  const platform::SecretLookup found = platform::LoadSecret(kPasswordKind, host, user);
  if (found.status == platform::SecretStatus::Unavailable) StoreMissing(found.why);
  if (found.status == platform::SecretStatus::NotFound)
    throw Exception(
        "Line 19 of data.dat is empty, so the password comes from the secret store, which holds none "
        "for " +
        user + " at " + host +
        ": run tervolin --store-password in the folder of data.dat. "
        "Nothing was mailed.");
  smtp->SetPassword(found.secret);
}

std::exception_ptr TokenRefusalInWords(std::exception_ptr error, const std::string& host, const std::string& user,
                                       const std::string& line19) {
  if (!IsOAuthSetting(line19)) return error;
  try {
    std::rethrow_exception(error);
  } catch (const EIdSASLTokenRefused& e) {
    try {
      TokenRecord record;
      if (LoadTokenRecord(host, user, &record)) {
        // By its expiry the refused token may still look valid, and AccessTokenFor would hand it
        // out again. Clearing it forces a renewal, while the refresh token stays in the record for
        // that purpose.
        record.accessToken.clear();
        record.expiresAt = 0;
        SaveTokenRecord(host, user, record);
      }
    } catch (const Exception&) {
      // the store went away: the refusal is still the news
    }
    const std::string& said = e.Message();
    // A renewed token would carry the same rights, so missing rights need a new sign-in by the
    // user; other refusals are left to the renewal.
    if (e.ScopeRefused())
      return std::make_exception_ptr(
          Exception(said + ". " + SignInAgain(host, user) + ", granting the right to send mail."));
    return std::make_exception_ptr(Exception(said + "; it will be renewed on the next cycle."));
  } catch (...) {
  }
  // Other exceptions come back as the same pointer with their type intact, which sorting by type,
  // as in DescribeMailFailure, depends on.
  return error;
}
