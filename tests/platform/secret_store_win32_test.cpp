// Credential Manager (Wine's under wine64): a secret written is read back
// byte for byte, replaced in place, kept apart by kind, server and user,
// and a missing one is "not found", not a failure.
#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "platform/system.h"

using namespace platform;

TEST(SecretStoreWin32, WriteReadReplaceAndKeepApart) {
  const std::string user = "tester-" + std::to_string(GetTickCount64());
  EXPECT_EQ(LoadSecret("password", "smtp.example.com", user).status, SecretStatus::NotFound);
  const std::string secret = std::string("p\xc3\xa4ss w\0rd", 10) + "{\"refresh_token\":\"rt\"}";
  ASSERT_EQ(SaveSecret("password", "smtp.example.com", user, secret, "Tervolin test"), "");
  SecretLookup found = LoadSecret("password", "smtp.example.com", user);
  ASSERT_EQ(found.status, SecretStatus::Found) << found.why;
  EXPECT_EQ(found.secret, secret);
  ASSERT_EQ(SaveSecret("password", "smtp.example.com", user, "second", "Tervolin test"), "");
  EXPECT_EQ(LoadSecret("password", "smtp.example.com", user).secret, "second");
  EXPECT_EQ(LoadSecret("oauth2", "smtp.example.com", user).status, SecretStatus::NotFound);
  EXPECT_EQ(LoadSecret("password", "smtp.example.org", user).status, SecretStatus::NotFound);
  EXPECT_EQ(LoadSecret("password", "smtp.example.com", user + "x").status, SecretStatus::NotFound);
}
