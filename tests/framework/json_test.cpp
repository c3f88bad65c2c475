// The JSON reader on the answers it meets (token, metadata and error
// objects) and on texts that must be refused without harm.
#include "framework/json.h"
#include "framework/sha256.h"

#include <gtest/gtest.h>

TEST(Json, ATokenAnswer) {
  const TJsonValue v = TJsonValue::Parse(
      " {\"access_token\":\"eyJ0.a-b_c\",\"token_type\":\"Bearer\",\"expires_in\":3599,"
      "\"ext_expires_in\":\"3599\",\"refresh_token\":\"M.C5\\/x\\u00e9\\ud83d\\ude00\",\"scope\":null,"
      "\"id\":12345678901234567890,\"ok\":true,\"list\":[1,-2.5e3,{\"a\":[]}],\"n\":{}}\n");
  EXPECT_EQ(v.Get("access_token").AsString(), "eyJ0.a-b_c");
  EXPECT_EQ(v.Get("expires_in").AsInteger(), 3599);
  EXPECT_EQ(v.Get("ext_expires_in").AsInteger(), 3599);  // quoted, as some services send it
  EXPECT_EQ(v.Get("refresh_token").AsString(), "M.C5/x\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(v.Get("scope").IsNull());
  EXPECT_TRUE(v.Has("scope"));
  EXPECT_FALSE(v.Has("nothing"));
  EXPECT_EQ(v.Get("id").AsInteger(-1), -1);  // past long long: the fallback, not a wrapped number
  EXPECT_TRUE(v.Get("ok").AsBoolean());
  ASSERT_EQ(v.Get("list").Items().size(), 3u);
  EXPECT_EQ(v.Get("list").Items()[1].AsInteger(7), 7);  // not an integer
  EXPECT_TRUE(v.Get("list").Items()[2].Get("a").Items().empty());
  EXPECT_EQ(v.Get("expires_in").AsString("none"), "none");
  EXPECT_TRUE(v.Get("access_token").Get("x").IsNull());  // a member of a non-object
}

TEST(Json, MalformedTextsAreRefusedNamingTheByte) {
  const char* bad[] = {
      "",      "{",   "{\"a\":}",   "{\"a\" 1}",     "{a:1}",   "[1,]",        "[1 2]",       "01",          "1.",
      "-",     "1e",  "\"abc",      "\"a\x01\"",     "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\u12g4\"", "tru",
      "{} {}", "nul", "{\"a\":1,}", "\xef\xbb\xbf{}"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TJsonValue::Parse(text), EJsonError);
  }
  try {
    TJsonValue::Parse("{\"a\":1,,}");
  } catch (const EJsonError& e) {
    EXPECT_STREQ(e.what(), "Not a valid JSON text (a member name expected at byte 8)");
  }
}

// A deep or huge text is refused before it costs the stack or memory.
TEST(Json, CapsOnDepthAndSize) {
  std::string deep(TJsonValue::kMaxDepth + 1, '[');
  deep += std::string(TJsonValue::kMaxDepth + 1, ']');
  EXPECT_THROW(TJsonValue::Parse(deep), EJsonError);
  std::string ok(TJsonValue::kMaxDepth, '[');
  ok += std::string(TJsonValue::kMaxDepth, ']');
  EXPECT_NO_THROW(TJsonValue::Parse(ok));
  EXPECT_THROW(TJsonValue::Parse(std::string(1000000, '[')), EJsonError);
  EXPECT_THROW(TJsonValue::Parse("\"" + std::string(TJsonValue::kMaxTextBytes, 'a') + "\""), EJsonError);
}

TEST(Json, QuoteEscapesWhatMustBe) {
  EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
  EXPECT_EQ(TJsonValue::Parse(JsonQuote("x\"\\\t\x1f\xc3\xa9")).AsString(), "x\"\\\t\x1f\xc3\xa9");
}

// FIPS 180-4's examples and RFC 7636's appendix B: the code challenge of
// its verifier.
TEST(Sha256, KnownAnswersAndThePkceExample) {
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
  };
  EXPECT_EQ(hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(Sha256(std::string(1000000, 'a'))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(Base64Url(Sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(Base64Url("\xfb\xff"), "-_8");
}
