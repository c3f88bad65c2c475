// TIdSMTP: the SMTP client component.
//
// Connect opens the TCP connection, reads the 220 greeting and introduces
// itself with EHLO (HELO when EHLO is refused or not used), remembering the
// login mechanisms the server's EHLO reply announces. Send runs one mail
// transaction for a TIdMessage: RSET, AUTH LOGIN when configured, offered
// and not yet done on this connection (AUTH PLAIN when the server offers
// PLAIN and not LOGIN), MAIL FROM, one RCPT TO per recipient
// (To, then Cc, then Bcc), DATA, the message text, and ".". Disconnect
// writes QUIT without waiting for an answer and closes. With a server that
// offers PIPELINING the envelope commands of Send leave as one group
// (UsePipelining below).
//
//   smtp.SetHost("mail.example.com");
//   smtp.SetAuthenticationType(atLogin);
//   smtp.SetUsername("me"); smtp.SetPassword("secret");
//   smtp.Connect();
//   smtp.Send(&message);
//   smtp.Disconnect();
//
// A refused reply raises EIdProtocolReplyError with the server's code and
// text. Nothing from outside becomes a line of its own: a CR or LF in the
// HELO name, an address, the MailAgent or an EXPN/VRFY argument raises
// EIdException "The <value> holds a CR or LF and cannot be sent", and the
// message's header values are checked (TIdMessage::CheckHeaderValues), all
// before the first command of the operation is written. A failure inside Send leaves the connection open (the next Send
// starts with RSET), except that a failure while the message text was being
// written leaves the server in its data phase: close the connection then.
#pragma once

#include <memory>
#include <string>

#include "framework/string_list.h"
#include "net/exceptions.h"
#include "smtp/message_client.h"

// atXOAuth2 and atOAuthBearer log in with an OAuth 2.0 access token
// (AccessToken) in the SASL mechanism of that name; atOAuth2 takes whichever
// of the two the server offers, OAUTHBEARER (the standard one, RFC 7628)
// first.
enum TAuthenticationType { atNone = 0, atLogin = 1, atXOAuth2 = 2, atOAuthBearer = 3, atOAuth2 = 4 };

// A bearer token refused by the server (RFC 7628, 3.2.2): Status is the
// "status" of the server's JSON error ("invalid_token", or the HTTP code
// Google and Microsoft give, "401"), empty when the server sent none; the
// message says it in plain words.
class EIdSASLTokenRefused : public EIdProtocolReplyError {
 public:
  EIdSASLTokenRefused(int replyCode, std::string message, std::string status, std::string scope)
      : EIdProtocolReplyError(replyCode, std::move(message)), status_(std::move(status)), scope_(std::move(scope)) {}
  const std::string& Status() const { return status_; }
  // The scope the server says the token needs, when it says one.
  const std::string& Scope() const { return scope_; }
  // Whether the status says the token needs more rights ("insufficient_scope",
  // "403"): a new token for the same rights will not help.
  bool ScopeRefused() const;

 private:
  std::string status_;
  std::string scope_;
};

// When the session runs over TLS:
// - tuWhenOffered: STARTTLS when the EHLO reply offers it, then EHLO again;
//   in the clear with a server that does not offer it.
// - tuRequired: STARTTLS, and EIdTLSError when the server does not offer it.
// - tuNever: never; the dialogue of a session in the clear.
// - tuImplicit: TLS from the first byte (submission on port 465).
// A failed handshake or certificate always raises EIdTLSError: there is no
// falling back to the clear.
enum TIdTLSUse { tuWhenOffered = 0, tuRequired = 1, tuNever = 2, tuImplicit = 3 };

class TIdSMTP : public TIdMessageClient {
 public:
  // Port 25, UseEhlo true, AuthenticationType atNone, and UseNagle false:
  // every command waits for its reply and the message text leaves in
  // buffered writes, so nothing is gained by holding small segments back,
  // while a segment held back until the peer's delayed acknowledgement costs
  // about 40 ms. The bytes on the wire are the same either way.
  explicit TIdSMTP(TComponent* owner);
  ~TIdSMTP() override;

  // Login method used by Send. Setting any login also turns UseEhlo on.
  TAuthenticationType AuthenticationType() const { return authentication_type_; }
  void SetAuthenticationType(TAuthenticationType value);
  // The "X-Mailer" header of every message sent; empty: no such header.
  const std::string& MailAgent() const { return mail_agent_; }
  void SetMailAgent(const std::string& value) { mail_agent_ = value; }
  // Name sent with EHLO/HELO; empty: this host's name (LocalName).
  const std::string& HeloName() const { return helo_name_; }
  void SetHeloName(const std::string& value) { helo_name_ = value; }
  // Try EHLO before HELO. Setting false also sets AuthenticationType atNone.
  bool UseEhlo() const { return use_ehlo_; }
  void SetUseEhlo(bool value);

  // The OAuth 2.0 access token of the OAuth logins, as the authorization
  // server issued it; Username goes with it. The token follows the same TLS
  // rule as a password: it is sent wherever UseTLS lets a password go.
  const std::string& AccessToken() const { return access_token_; }
  void SetAccessToken(const std::string& value) { access_token_ = value; }

  // TLS (see TIdTLSUse); default tuWhenOffered.
  TIdTLSUse UseTLS() const { return use_tls_; }
  void SetUseTLS(TIdTLSUse value) { use_tls_ = value; }
  // A PEM file of authorities trusted besides the system store; empty
  // (the default): the system store alone.
  const std::string& CAFile() const { return ca_file_; }
  void SetCAFile(const std::string& value) { ca_file_ = value; }
  // Whether the server's last EHLO reply offered STARTTLS.
  bool StartTLSOffered() const { return starttls_offered_; }

  // Command pipelining (RFC 2920), default true. When it is on and the EHLO
  // reply offers PIPELINING, Send writes RSET, MAIL FROM, every RCPT TO and
  // DATA as one group and then reads their replies in order, instead of
  // waiting for each reply before the next command. A login that is due
  // comes between them: RSET and its first command leave as one group (AUTH
  // must end a group), its answers to the server's prompts each wait for
  // their prompt, and the envelope group waits for its outcome. The
  // message text follows only a
  // 354 reply to DATA. A refusal raises the same exception as without
  // pipelining, for the first reply that failed, and LastReply is that
  // reply; when a refusal came before DATA and DATA was still answered 354,
  // the data phase ends without the message: with a single "." when no
  // recipient was accepted (the server then has nobody to deliver to), by
  // closing the connection when some were (an empty message must not reach
  // them). Off, or with a server that does not offer it: one command, one
  // reply, which every server understands.
  bool UsePipelining() const { return use_pipelining_; }
  void SetUsePipelining(bool value) { use_pipelining_ = value; }
  // Whether the server's last EHLO reply offered PIPELINING.
  bool PipeliningOffered() const { return pipelining_offered_; }
  // Whether the session runs over TLS now.
  bool TLSActive() const;

  // Upper-case login mechanisms the server announced in its 250 reply to
  // EHLO; emptied by every Connect.
  TStringList* OfferedMechanisms() const { return offered_mechanisms_.get(); }
  // True once a login completed on the current connection.
  bool Authenticated() const { return authenticated_; }

  // Copies AuthenticationType (through its setter), Host, MailAgent,
  // Password, Port and Username from another TIdSMTP; any other source goes
  // to the generic copy, which refuses it.
  void Assign(const TPersistent* source) override;
  void CopyFrom(const TPersistent* source) { Assign(source); }

  // Opens the connection (time-out in ms as TIdTCPClient::Connect takes it),
  // reads the greeting and introduces itself. A failure after the TCP
  // connect closes the connection again (QUIT first) and is raised again.
  void Connect(int timeout = -1) override;
  // Writes QUIT when connected (the reply is not read), closes, and forgets
  // the login. A failure writing QUIT still closes and is raised afterwards.
  void Disconnect() override;

  // For atLogin: whether the server offered LOGIN, or PLAIN (which then
  // stands in for it). For atXOAuth2 and atOAuthBearer: whether that
  // mechanism was offered; for atOAuth2, either of them. False for atNone.
  virtual bool AuthTypeOffered(TAuthenticationType type);
  // Logs in with the configured method; true when a login was performed.
  // atLogin is the AUTH LOGIN dialogue, or, when the server's EHLO reply
  // offered PLAIN and not LOGIN, "AUTH PLAIN" with the initial response.
  // The OAuth logins send the token as the initial response; a refusal
  // raises EIdSASLTokenRefused.
  virtual bool Authenticate();
  // One complete mail transaction; needs an open connection.
  virtual void Send(TIdMessage* message);
  // While a pipelined Send logs in, the RSET that opens the transaction is
  // written together with the login's first command, and its reply (any
  // code) is read before that command's.
  int SendCommand(const std::string& line, const std::vector<int>& allowed) override;
  using TIdMessageClient::SendCommand;
  // "EXPN <name>", expecting 250 or 251; the answer stays in LastReply.
  virtual void Expand(const std::string& name);
  // "VRFY <name>", expecting 250 or 251; returns the reply's first text line.
  virtual std::string Verify(const std::string& name);

 protected:
  // A TLS-capable handler (TIdIOHandlerTLS) set up from UseTLS and CAFile.
  TIdIOHandlerSocket* CreateIOHandler() override;

 private:
  void ParseMechanisms();
  bool OAuthLogin() const;
  // The mechanism an OAuth login uses now: "OAUTHBEARER", "XOAUTH2", or
  // empty when the server offers none that the type allows.
  std::string OAuthMechanism() const;
  // EIdException when AccessToken is no bearer token.
  void RefuseBadAccessToken() const;
  // AUTH with the token (smtp_oauth.cpp).
  void AuthenticateWithToken();
  bool LoginOffered() const;
  // PLAIN offered and LOGIN not: atLogin logs in with PLAIN.
  bool PlainInsteadOfLogin() const;
  // EHLO (HELO when EHLO is refused or not used), learning the mechanisms
  // and whether STARTTLS is offered.
  void Introduce(const std::string& name);
  // Whether LastReply (a 250 reply to EHLO) has a STARTTLS line.
  bool ReplyOffersStartTLS() const;
  // Whether LastReply (a 250 reply to EHLO) has a PIPELINING line.
  bool ReplyOffersPipelining() const;
  // MAIL FROM, every RCPT TO and DATA of Send (after RSET when
  // `withReset`) as one group, then their replies in order.
  void SendEnvelopeGroup(TIdMessage* message, bool withReset);
  // Brings an own TLS handler in line with UseTLS and CAFile before a connect.
  void ConfigureTLS();
  // Whether STARTTLS is to be sent now; raises when it is required and not
  // offered.
  bool StartTLSDue();
  // STARTTLS, then the handshake; what the server sent in the clear after
  // its 220 is dropped.
  void StartTLS();
  // The bound on TLS waits: ReadTimeout, else SilentPeerTimeout, else none.
  int TLSWaitBound();

  std::unique_ptr<TStringList> offered_mechanisms_;
  TAuthenticationType authentication_type_ = atNone;
  std::string mail_agent_;
  std::string access_token_;
  std::string helo_name_;
  bool use_ehlo_ = true;
  bool authenticated_ = false;
  TIdTLSUse use_tls_ = tuWhenOffered;
  std::string ca_file_;
  bool starttls_offered_ = false;
  bool use_pipelining_ = true;
  bool pipelining_offered_ = false;
  // RSET is still to be written, ahead of the next command (see SendCommand).
  bool reset_ahead_ = false;
};
