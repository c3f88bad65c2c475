// TIdSMTP's logins with an OAuth 2.0 bearer token: OAUTHBEARER (RFC 7628)
// and XOAUTH2 (the older form Google and Microsoft document).
#include "coders/encoder_3to4.h"
#include "framework/json.h"
#include "framework/sysutils.h"
#include "net/rfc_reply.h"
#include "smtp/smtp.h"

namespace {

constexpr char kSep = '\x01';

// RFC 4648 base64, blanks ignored; what does not decode gives an empty text
// (a server's error is then reported without its details).
std::string DecodeBase64(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == ' ' || c == '\t') continue;
    else return "";
    bits = (bits << 6) | unsigned(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The bytes a bearer token may hold (RFC 6750, 2.1: b64token), which keeps
// it from breaking the mechanism's framing.
bool IsBearerToken(const std::string& token) {
  if (token.empty()) return false;
  for (unsigned char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// The user name as a GS2 saslname: "," and "=" escaped (RFC 5801, 4).
std::string SaslName(const std::string& user) {
  std::string out;
  for (char c : user) {
    if (c == ',') out += "=2C";
    else if (c == '=') out += "=3D";
    else out += c;
  }
  return out;
}

std::string PlainWords(const std::string& status, const std::string& scope) {
  if (status == "invalid_token" || status == "401") return "it has expired or is not valid";
  if (status == "insufficient_scope" || status == "403")
    return "it does not carry the right to send mail" + (scope.empty() ? std::string() : " (it needs " + scope + ")");
  if (status == "invalid_request" || status == "400") return "the server found the login malformed";
  if (status.empty()) return "the server gave no reason";
  return "the server gave the reason \"" + status + "\"";
}

// The server's words go into a message: printable bytes only.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
  return out;
}

std::string ReplyText(const TIdRFCReply& reply) {
  std::string joined;
  for (int i = 0; i < reply.Text()->Count(); ++i) joined += (i ? " " : "") + reply.Text()->Strings(i);
  return Printable(Trim(joined));
}

}  // namespace

bool EIdSASLTokenRefused::ScopeRefused() const { return status_ == "insufficient_scope" || status_ == "403"; }

bool TIdSMTP::OAuthLogin() const {
  return authentication_type_ == atXOAuth2 || authentication_type_ == atOAuthBearer || authentication_type_ == atOAuth2;
}

std::string TIdSMTP::OAuthMechanism() const {
  const bool bearer = offered_mechanisms_->IndexOf("OAUTHBEARER") >= 0;
  const bool xoauth2 = offered_mechanisms_->IndexOf("XOAUTH2") >= 0;
  switch (authentication_type_) {
    case atOAuthBearer: return bearer ? "OAUTHBEARER" : "";
    case atXOAuth2: return xoauth2 ? "XOAUTH2" : "";
    case atOAuth2: return bearer ? "OAUTHBEARER" : xoauth2 ? "XOAUTH2" : "";
    default: return "";
  }
}

//   OAUTHBEARER  n,a=<user>,^Ahost=<host>^Aport=<port>^Aauth=Bearer <token>^A^A
//   XOAUTH2      user=<user>^Aauth=Bearer <token>^A^A
// both sent base64 as the initial response of AUTH. A refused token gets a
// 334 whose text is base64 of a JSON error; the client then ends the
// exchange (OAUTHBEARER: a lone ^A; XOAUTH2: an empty line) and the server
// answers 535.
void TIdSMTP::RefuseBadAccessToken() const {
  if (!IsBearerToken(AccessToken()))
    throw EIdException("The access token is empty or holds characters a bearer token cannot have");
}

void TIdSMTP::AuthenticateWithToken() {
  RefuseBadAccessToken();
  const std::string mechanism = OAuthMechanism();
  if (mechanism.empty()) throw EIdException("The SMTP server " + Host() + " offers no OAuth login");
  const std::string bearer = "auth=Bearer " + AccessToken() + kSep + kSep;
  const std::string response = mechanism == "OAUTHBEARER"
                                   ? "n,a=" + SaslName(Username()) + "," + kSep + "host=" + Host() + kSep +
                                         "port=" + IntToStr(Port()) + kSep + bearer
                                   : "user=" + Username() + kSep + bearer;
  int code;
  try {
    code = SendCommand("AUTH " + mechanism + " " + EncodeStringWith<TIdEncoderMIME>(response), {235, 334});
  } catch (const EIdProtocolReplyError& e) {
    if (e.ReplyCode() != 535) throw;
    throw EIdSASLTokenRefused(535, "The mail server refused the sign-in token (535 " + ReplyText(*LastReply()) + ")",
                              "", "");
  }
  if (code == 235) return;

  // The error: {"status":"invalid_token","scope":"...","schemes":"bearer"}.
  std::string status, scope;
  const TStringList& text = *LastReply()->Text();
  try {
    const TJsonValue error = TJsonValue::Parse(DecodeBase64(text.Count() > 0 ? text[0] : ""));
    status = error.Get("status").AsString();
    scope = error.Get("scope").AsString();
  } catch (const EJsonError&) {
    // no details to report
  }
  if (SendCommand(mechanism == "OAUTHBEARER" ? EncodeStringWith<TIdEncoderMIME>(std::string(1, kSep)) : "") == 235)
    return;
  const std::string statusText = Printable(status);
  scope = Printable(scope);
  throw EIdSASLTokenRefused(LastReply()->NumericCode(),
                            "The mail server refused the sign-in token" +
                                (statusText.empty() ? std::string() : " (" + statusText + ")") + ": " +
                                PlainWords(statusText, scope) + " (" + IntToStr(LastReply()->NumericCode()) + " " +
                                ReplyText(*LastReply()) + ")",
                            statusText, scope);
}
