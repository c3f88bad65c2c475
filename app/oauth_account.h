// The mail account's login as data.dat's line 19 asks for it, and the OAuth
// 2.0 tokens behind it.
//
// Line 19 is the password, as ever, unless it is
//   - empty: the password is in the secret store (tervolin --store-password),
//     looked up by line 13's server and line 16's user name, when the server
//     asks for a login;
//   - "oauth2:PROVIDER [CLIENT_ID] [secret=CLIENT_SECRET] [scope=SCOPE]":
//     the login is an OAuth 2.0 access token (XOAUTH2 or OAUTHBEARER), from
//     a sign-in (tervolin --sign-in) whose refresh token is in the secret
//     store. PROVIDER is "microsoft", "google" or an issuer's https address
//     (its endpoints come from its metadata, RFC 8414 or OpenID discovery).
//     CLIENT_ID is the app the user registered with the provider; it may be
//     left out when the build has one for that provider. SCOPE, words
//     joined by ",", replaces the provider's scope.
//
// The tokens are one record in the secret store ("oauth2", server, user):
// the refresh token, the access token and when it expires, and the token
// endpoint. Before each mailing an access token that expires within a
// minute is renewed; a rotated refresh token replaces the old one.
#pragma once

#include <exception>
#include <string>

#include "framework/json.h"

class TIdSMTP;

inline constexpr const char* OAuthPrefix = "oauth2:";
// The token requests' bound, each (connect, TLS, answer), in ms.
inline constexpr int TokenRequestTimeLimit = 30000;
// An access token is renewed when it expires within this many seconds.
inline constexpr long long AccessTokenMargin = 60;
// The command that signs in, for the messages that ask for it.
inline constexpr const char* SignInCommand = "tervolin --sign-in";

struct OAuthProvider {
  std::string name;  // "microsoft", "google", or the issuer's address
  std::string issuer;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string deviceEndpoint;
  std::string scope;
  // Further parameters of the authorization request ("a=1&b=2").
  std::string authorizationParameters;
  std::string clientId;
  std::string clientSecret;
  bool discovered = false;  // the endpoints are known (presets are)
};

// Whether line 19 asks for OAuth.
bool IsOAuthSetting(const std::string& line);
// Line 19's OAuth form; raises Exception naming line 19 when it is not one
// (an unknown provider, an issuer not on https, no client ID to be had).
OAuthProvider ParseOAuthSetting(const std::string& line);
// Fills the endpoints of an issuer from its metadata (RFC 8414, then OpenID
// discovery); presets are left as they are.
void DiscoverEndpoints(OAuthProvider& provider);

// What the secret store keeps for an OAuth account.
struct TokenRecord {
  std::string refreshToken;
  std::string accessToken;
  long long expiresAt = 0;  // seconds since 1970
  std::string tokenEndpoint;
  std::string ToJson() const;
  static TokenRecord FromJson(const std::string& text);
};

// The form of a POST (application/x-www-form-urlencoded).
std::string FormEncode(std::initializer_list<std::pair<const char*, std::string>> fields);
std::string UrlDecode(const std::string& text);
// The value of `name` in a query string ("a=1&b=2"), decoded; empty when absent.
std::string QueryValue(const std::string& query, const std::string& name);

// The answer of a token or metadata request: the HTTP status and the JSON.
struct ServiceAnswer {
  int status = 0;
  TJsonValue json;
};
// A POST of form data (`form` empty: a GET) to an https address, through the
// program's own HTTP client within TokenRequestTimeLimit. Raises Exception
// "The authorization server <host> ..." when it cannot be reached or
// answers no JSON.
ServiceAnswer CallService(const std::string& url, const std::string& form);
// The error of a refused token request in words: "invalid_grant: <text>".
std::string ServiceError(const ServiceAnswer& answer);

long long UnixNow();

// Sets the SMTP client's login for a cycle from line 19: an OAuth token
// (renewed when due; raises Exception when there is no valid sign-in), or
// the password. An empty line 19 leaves the password to StoredPasswordIfAsked.
void PrepareLogin(TIdSMTP* smtp, const std::string& host, const std::string& user, const std::string& line19);
// After the greeting: with an empty line 19 and a server that asks for a
// login, the password from the secret store (raises Exception when the
// store has none or none runs).
void StoredPasswordIfAsked(TIdSMTP* smtp, const std::string& host, const std::string& user, const std::string& line19);
// A failed mailing's exception: a token the mail server refused is
// forgotten (the next cycle renews it) and becomes an Exception that says
// what happens next; anything else is given back as it is.
std::exception_ptr TokenRefusalInWords(std::exception_ptr error, const std::string& host, const std::string& user,
                                       const std::string& line19);

// The secret store's record of this account; raises Exception with the
// store's help when none runs.
bool LoadTokenRecord(const std::string& host, const std::string& user, TokenRecord* record);
void SaveTokenRecord(const std::string& host, const std::string& user, const TokenRecord& record);
void SavePassword(const std::string& host, const std::string& user, const std::string& password);
