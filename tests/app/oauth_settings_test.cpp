// Line 19's OAuth forms, the token record as the store keeps it, and the
// form and query coding of the token requests: the parts of the sign-in
// that need no peer (tests/smtp/app_oauth_test.cpp meets the real ones).
#include <gtest/gtest.h>

#include "app/oauth_account.h"
#include "framework/exception.h"

TEST(OAuthSetting, LineNineteenForms) {
  struct Case {
    const char* line;
    const char* name;
    const char* clientId;
    const char* secret;
    const char* scope;
    const char* tokenEndpoint;
  };
  // The two built-in providers match in any case ("Google" gives "google") and bring their own
  // scope and token endpoint. An issuer URL is kept as the name and leaves the token endpoint
  // empty. Its scope gains offline_access when the line does not ask for it: no scope= gives just
  // "offline_access", and "mail.send,offline_access" becomes the blank-separated pair without a
  // second copy. Fields may be parted by several blanks or by a tab.
  const Case cases[] = {
      {"oauth2:microsoft 0000-1111", "microsoft", "0000-1111", "",
       "https://outlook.office.com/SMTP.Send offline_access",
       "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
      {"oauth2:Google id.apps secret=GOCSPX-x", "google", "id.apps", "GOCSPX-x", "https://mail.google.com/",
       "https://oauth2.googleapis.com/token"},
      {"oauth2:https://issuer.example/ cid scope=mail.send,offline_access", "https://issuer.example/", "cid", "",
       "mail.send offline_access", ""},
      {"oauth2:https://issuer.example/realm  cid\tsecret=s", "https://issuer.example/realm", "cid", "s",
       "offline_access", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(IsOAuthSetting(c.line));
    const OAuthProvider p = ParseOAuthSetting(c.line);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.clientId, c.clientId);
    EXPECT_EQ(p.clientSecret, c.secret);
    EXPECT_EQ(p.scope, c.scope);
    EXPECT_EQ(p.tokenEndpoint, c.tokenEndpoint);
  }
  // The issuer loses its final slash, while the name compared above keeps it.
  EXPECT_EQ(ParseOAuthSetting("oauth2:https://issuer.example/ cid").issuer, "https://issuer.example");
  // A password is a password, also one that merely contains the prefix.
  for (const char* password : {"secret", "", " oauth2:microsoft x", "OAUTH2:microsoft x", "xoauth2:google"})
    EXPECT_FALSE(IsOAuthSetting(password)) << password;
}

TEST(OAuthSetting, RefusedFormsNameLineNineteen) {
  // Each line breaks one rule: no provider, an unknown one, an issuer without https, no client id,
  // a third word that is no key=value, an https address without a host.
  const char* bad[] = {"oauth2:",          "oauth2:yahoo id",           "oauth2:http://issuer.example id",
                       "oauth2:microsoft", "oauth2:microsoft id extra", "oauth2:https:// id"};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    try {
      ParseOAuthSetting(line);
      FAIL() << "accepted";
    } catch (const Exception& e) {
      // rfind from position 0 can match only at the start, so this checks the prefix and leaves
      // the rest of the message free.
      EXPECT_EQ(e.Message().rfind("Line 19 of data.dat (oauth2:...) ", 0), 0u) << e.Message();
    }
  }
}

TEST(OAuthTokens, RecordRoundTripAndDamage) {
  TokenRecord r;
  // The quote and the backslash come back intact only if ToJson escapes them.
  r.refreshToken = "rt.\"quoted\\";
  r.accessToken = "at.x";
  r.expiresAt = 1799999999;
  r.tokenEndpoint = "https://issuer.example/token";
  const TokenRecord back = TokenRecord::FromJson(r.ToJson());
  EXPECT_EQ(back.refreshToken, r.refreshToken);
  EXPECT_EQ(back.accessToken, r.accessToken);
  EXPECT_EQ(back.expiresAt, r.expiresAt);
  EXPECT_EQ(back.tokenEndpoint, r.tokenEndpoint);
  EXPECT_EQ(TokenRecord::FromJson("not json").refreshToken, "");  // a damaged record is none
}

TEST(OAuthTokens, FormAndQueryCoding) {
  // A blank becomes %20, not "+", and the two UTF-8 bytes of the last value are escaped one by
  // one.
  EXPECT_EQ(FormEncode({{"grant_type", "refresh_token"}, {"scope", "a b/c&d=e~_.-"}, {"x", "\xc3\xa9"}}),
            "grant_type=refresh_token&scope=a%20b%2Fc%26d%3De~_.-&x=%C3%A9");
  // "+" decodes to a blank and %2B to a plus; code_x must not be taken for code.
  const std::string query = "code=a%2Bb+c&state=s%3D1&empty=&flag&code_x=no";
  EXPECT_EQ(QueryValue(query, "code"), "a+b c");
  EXPECT_EQ(QueryValue(query, "state"), "s=1");
  EXPECT_EQ(QueryValue(query, "empty"), "");
  EXPECT_EQ(QueryValue(query, "missing"), "");
  EXPECT_EQ(UrlDecode("%zz%4"), "%zz%4");  // not an escape: kept as it is
}
