#include "smtp/smtp.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "coders/encoder_3to4.h"
#include "framework/exception.h"
#include "message/header_list.h"
#include "net/exceptions.h"
#include "net/rfc_reply.h"
#include "net/stack.h"
#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "message/message.h"

TIdSMTP::TIdSMTP(TComponent* owner) : TIdMessageClient(owner), offered_mechanisms_(std::make_unique<TStringList>()) {
  SetUseEhlo(true);
  SetAuthenticationType(atNone);
  SetPort(25);
  SetUseNagle(false);
}

TIdSMTP::~TIdSMTP() = default;

void TIdSMTP::SetAuthenticationType(TAuthenticationType value) {
  authentication_type_ = value;
  if (value != atNone) use_ehlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
  use_ehlo_ = value;
  if (!value) authentication_type_ = atNone;
}

void TIdSMTP::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TIdSMTP*>(source);
  if (!other) {
    TIdMessageClient::Assign(source);
    return;
  }
  SetAuthenticationType(other->AuthenticationType());
  SetHost(other->Host());
  SetMailAgent(other->MailAgent());
  SetPassword(other->Password());
  SetPort(other->Port());
  SetUsername(other->Username());
  SetAccessToken(other->AccessToken());
  SetUseTLS(other->UseTLS());
  SetCAFile(other->CAFile());
}

namespace {
// An IPv6 address as the name goes as an address literal (RFC 5321, 4.1.3);
// names and IPv4 addresses go as they are.
std::string HeloDomain(const std::string& name) {
  if (!TIdStack::IsIPv6AddressText(name)) return name;
  return "[IPv6:" + TIdStack::CanonicalIPv6Text(name) + "]";
}
}  // namespace

void TIdSMTP::Introduce(const std::string& rawName) {
  const std::string name = HeloDomain(rawName);
  offered_mechanisms_->Clear();
  starttls_offered_ = false;
  pipelining_offered_ = false;
  if (UseEhlo() && SendCommand("EHLO " + name) == 250) {
    ParseMechanisms();
    starttls_offered_ = ReplyOffersStartTLS();
    pipelining_offered_ = ReplyOffersPipelining();
    return;
  }
  SendCommand("HELO " + name, {250});
}

namespace {

// A CR or LF in a value that goes into a command line or a header would end
// that line and start another one (an extra "RCPT TO:", a forged "Bcc:").
void RefuseLineBreak(const std::string& value, const char* what) {
  if (HasLineBreak(value)) throw EIdException(Format("The %s holds a CR or LF and cannot be sent", what));
}

// The commands of a pipelined group are written before any reply is read,
// and the server answers each while we are still writing. A group small
// enough to sit in the socket buffers whole cannot leave both sides waiting
// on full buffers; a larger one (hundreds of recipients) goes command by
// command.
constexpr std::size_t kMaxGroupBytes = 16384;

std::size_t EnvelopeBytes(TIdMessage* message) {
  std::size_t bytes = 32 + message->From()->Address().size();
  for (TIdEMailAddressList* list : {message->Recipients(), message->CCList(), message->BccList()}) {
    for (int i = 0; i < list->Count(); ++i) bytes += 12 + list->Items(i)->Address().size();
  }
  return bytes;
}

}  // namespace

void TIdSMTP::Connect(int timeout) {
  const std::string name = HeloName().empty() ? LocalName() : HeloName();
  RefuseLineBreak(name, "HELO name");
  ConfigureTLS();
  TIdMessageClient::Connect(timeout);
  // A new session starts without a login, whatever an earlier connection
  // that the server dropped (and that nobody disconnected) had done.
  authenticated_ = false;
  try {
    ReadReply({220});
    Introduce(name);
    if (StartTLSDue()) {
      StartTLS();
      Introduce(name);  // what the server offered in the clear no longer counts
    }
  } catch (...) {
    // QUIT may fail too when the server has gone; the reason to report is
    // the first failure.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Linear in the reply's size: each line is upper-cased and split once, and
// the names already taken are looked up in a hash set, not in the list.
void TIdSMTP::ParseMechanisms() {
  std::unordered_set<std::string> taken;
  const TStringList& lines = *LastReply()->Text();
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = UpperCase(lines[i]);
    const std::string head = line.substr(0, 5);
    if (head != "AUTH " && head != "AUTH=") continue;
    // From the blank or "=" after AUTH on, every "=" counting as a blank; the
    // first word is the empty text before that leading separator.
    std::string rest = line.substr(4);
    std::replace(rest.begin(), rest.end(), '=', ' ');
    std::size_t pos = 0;
    while (pos < rest.size()) {
      std::size_t blank = rest.find(' ', pos);
      if (blank == std::string::npos) blank = rest.size();
      std::string word = rest.substr(pos, blank - pos);
      pos = blank + 1;
      if (taken.insert(word).second) offered_mechanisms_->Add(word);
    }
  }
}

void TIdSMTP::Disconnect() {
  std::exception_ptr failure;
  try {
    if (Connected()) WriteLine("QUIT");
  } catch (...) {
    failure = std::current_exception();
  }
  TIdMessageClient::Disconnect();
  authenticated_ = false;
  if (failure) std::rethrow_exception(failure);
}

bool TIdSMTP::ReplyOffersPipelining() const {
  const TStringList& lines = *LastReply()->Text();
  for (int i = 0; i < lines.Count(); ++i) {
    if (SameText(Trim(lines[i]), "PIPELINING")) return true;
  }
  return false;
}

bool TIdSMTP::AuthTypeOffered(TAuthenticationType type) {
  if (type == atLogin) return LoginOffered() || PlainInsteadOfLogin();
  const bool bearer = offered_mechanisms_->IndexOf("OAUTHBEARER") >= 0;
  const bool xoauth2 = offered_mechanisms_->IndexOf("XOAUTH2") >= 0;
  if (type == atOAuthBearer) return bearer;
  if (type == atXOAuth2) return xoauth2;
  if (type == atOAuth2) return bearer || xoauth2;
  return false;
}

bool TIdSMTP::LoginOffered() const { return offered_mechanisms_->IndexOf("LOGIN") >= 0; }

bool TIdSMTP::PlainInsteadOfLogin() const { return !LoginOffered() && offered_mechanisms_->IndexOf("PLAIN") >= 0; }

bool TIdSMTP::Authenticate() {
  bool result = false;
  if (OAuthLogin()) {
    AuthenticateWithToken();
    result = true;
  } else if (AuthenticationType() == atLogin && PlainInsteadOfLogin()) {
    // RFC 4616 with the initial response (RFC 4954): no authorization
    // identity, the user name, the password, each after a NUL.
    SendCommand("AUTH PLAIN " + EncodeStringWith<TIdEncoderMIME>(std::string(1, '\0') + Username() +
                                                                 std::string(1, '\0') + Password()),
                {235});
    result = true;
  } else if (AuthenticationType() == atLogin) {
    SendCommand("AUTH LOGIN", {334});
    SendCommand(EncodeStringWith<TIdEncoderMIME>(Username()), {334});
    SendCommand(EncodeStringWith<TIdEncoderMIME>(Password()), {235});
    result = true;
  }
  authenticated_ = true;
  return result;
}

void TIdSMTP::Send(TIdMessage* message) {
  // Everything from outside is checked before the first command.
  RefuseLineBreak(message->From()->Address(), "sender address");
  for (TIdEMailAddressList* list : {message->Recipients(), message->CCList(), message->BccList()}) {
    for (int i = 0; i < list->Count(); ++i) RefuseLineBreak(list->Items(i)->Address(), "recipient address");
  }
  RefuseLineBreak(MailAgent(), "MailAgent");
  message->CheckHeaderValues();
  // A token is given for a server that wants one: without its mechanism
  // there is no login, and a mail without one must not go out as if it had.
  if (OAuthLogin() && !Authenticated() && !AuthTypeOffered(AuthenticationType()))
    throw EIdException("The SMTP server " + Host() + " offers no " +
                       (AuthenticationType() == atOAuthBearer ? std::string("OAUTHBEARER")
                        : AuthenticationType() == atXOAuth2   ? std::string("XOAUTH2")
                                                              : std::string("OAUTHBEARER or XOAUTH2")) +
                       " login, so the access token cannot be used there");
  if (OAuthLogin() && !Authenticated()) RefuseBadAccessToken();
  const bool loginDue = AuthenticationType() != atNone && AuthTypeOffered(AuthenticationType()) && !Authenticated();
  if (UsePipelining() && PipeliningOffered() && EnvelopeBytes(message) <= kMaxGroupBytes) {
    // RSET may open any group, and AUTH may close one (RFC 4954, 4): RSET
    // rides with the login's first command. The login's answers to the
    // server's prompts are no commands and wait for their prompts; the
    // envelope waits for the login's outcome.
    bool withReset = true;
    if (loginDue) {
      reset_ahead_ = true;
      try {
        Authenticate();
      } catch (...) {
        reset_ahead_ = false;
        throw;
      }
      withReset = reset_ahead_;  // a login that sent nothing leaves RSET to the envelope
      reset_ahead_ = false;
    }
    SendEnvelopeGroup(message, withReset);
  } else {
    SendCommand("RSET");
    if (loginDue) Authenticate();
    SendCommand("MAIL FROM:<" + message->From()->Address() + ">", {250});
    for (TIdEMailAddressList* list : {message->Recipients(), message->CCList(), message->BccList()}) {
      for (int i = 0; i < list->Count(); ++i) {
        SendCommand("RCPT TO:<" + list->Items(i)->Address() + ">", {250, 251});
      }
    }
    SendCommand("DATA", {354});
  }
  message->ExtraHeaders()->PutValue("X-Mailer", MailAgent());
  // The text and the final "." leave in as few writes as the buffer allows;
  // the bytes are those of writing line by line and then SendCommand(".").
  OpenWriteBuffer();
  try {
    TransmitMessage(message, false);
    WriteLine(".");
    CloseWriteBuffer();
  } catch (...) {
    DiscardWriteBuffer();
    throw;
  }
  ReadReply({250});
}

int TIdSMTP::SendCommand(const std::string& line, const std::vector<int>& allowed) {
  if (!reset_ahead_) return TIdMessageClient::SendCommand(line, allowed);
  reset_ahead_ = false;
  WriteText("RSET\r\n" + line + "\r\n");
  ReadReply({});
  return ReadReply(allowed);
}

void TIdSMTP::SendEnvelopeGroup(TIdMessage* message, bool withReset) {
  std::string group;
  if (withReset) group += "RSET\r\n";
  group += "MAIL FROM:<" + message->From()->Address() + ">\r\n";
  int recipients = 0;
  for (TIdEMailAddressList* list : {message->Recipients(), message->CCList(), message->BccList()}) {
    for (int i = 0; i < list->Count(); ++i, ++recipients) group += "RCPT TO:<" + list->Items(i)->Address() + ">\r\n";
  }
  group += "DATA\r\n";
  WriteText(group);

  // Every reply of the group is read, also after a refusal, so that the
  // next command meets its own reply; the first refusal is what Send raises.
  std::exception_ptr refusal;
  TIdRFCReply refused;
  auto expect = [&](const std::vector<int>& allowed) {
    try {
      ReadReply(allowed);
      return true;
    } catch (const EIdProtocolReplyError&) {
      if (!refusal) {
        refusal = std::current_exception();
        refused.Assign(LastReply());
      }
      return false;
    }
  };
  if (withReset) ReadReply({});
  expect({250});
  int accepted = 0;
  for (int i = 0; i < recipients; ++i) accepted += expect({250, 251}) ? 1 : 0;
  const bool dataAccepted = expect({354});
  if (!refusal) return;
  if (dataAccepted) {
    // The server waits for a message that must not come. With nobody to
    // deliver to, a lone "." ends the data phase (RFC 2920, 3.1); otherwise
    // only closing keeps an empty message from the accepted recipients.
    if (accepted == 0) {
      WriteLine(".");
      ReadReply({});
    } else {
      TIdMessageClient::Disconnect();
      authenticated_ = false;
    }
  }
  LastReply()->Assign(&refused);
  std::rethrow_exception(refusal);
}

void TIdSMTP::Expand(const std::string& name) {
  RefuseLineBreak(name, "EXPN argument");
  SendCommand("EXPN " + name, {250, 251});
}

std::string TIdSMTP::Verify(const std::string& name) {
  RefuseLineBreak(name, "VRFY argument");
  SendCommand("VRFY " + name, {250, 251});
  const TStringList& text = *LastReply()->Text();
  return text.Count() > 0 ? text[0] : std::string();
}
