// One e-mail message as the program composes it: addresses, subject and the
// other header fields, the plain body, optional parts, and the choice of MIME
// or uuencoded output. BuildHeaders turns the properties into the folded
// header lines that the transmission writes before the body.
//
//   TIdMessage m(owner);
//   m.From()->SetAddress("a@b.c");
//   m.Recipients()->Add()->SetAddress("d@e.f");
//   m.SetSubject("ZOZ20ID");
//   std::unique_ptr<TIdHeaderList> headers = m.BuildHeaders();
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "coders/header_coder.h"
#include "coders/message_encoder.h"
#include "framework/string_list.h"
#include "framework/sysutils.h"
#include "message/email_address.h"
#include "message/header_list.h"
#include "message/message_parts.h"
#include "net/component.h"

enum TIdMessagePriority { mpHighest = 0, mpHigh = 1, mpNormal = 2, mpLow = 3, mpLowest = 4 };
enum TIdMessageEncoding { meMIME = 0, meUU = 1 };

// Lets the application change the transfer kind, the header encoding letter
// and the charset that header encoding will use. No sender argument.
using TIdInitializeIsoEvent =
    std::function<void(TTransfer& transferHeader, char& headerEncoding, std::string& charSet)>;

class TIdMessage : public TIdBaseComponent, public TIdMessageEncoderTarget {
 public:
  explicit TIdMessage(TComponent* owner = nullptr);
  ~TIdMessage() override;

  // Empties every header field, the parts and the body. Encoding,
  // AttachmentEncoding, NoEncode, NoDecode and OnInitializeISO stay.
  virtual void Clear();
  // Fires OnInitializeISO when set.
  virtual void NotifyInitializeISO(TTransfer& transfer, char& headerEncoding, std::string& charset);
  // A new list of folded header lines; the caller owns it. Recounts the
  // parts and stores the multipart type and the charset parameter in
  // ContentType. Raises EIdMessageException for meUU with text or related parts.
  std::unique_ptr<TIdHeaderList> BuildHeaders();
  // Raises EIdMessageException "The <value> holds a CR or LF that would start
  // a line of its own" when a value that becomes part of a header line (an
  // address or name, Subject, Organization, References, the content
  // headers, a raw or extra header line, a part's headers, an attachment's
  // name) could start a line of its own on the wire, such as a forged "Bcc:".
  // Unstructured values may hold folds (CR LF, then a blank or a tab and more
  // text); addresses, names, the charset, newsgroups and attachment names
  // may hold no CR or LF at all. BuildHeaders and the transmission call it
  // before anything is written.
  void CheckHeaderValues() const;

  // The part encoder for attachments ("MIME", "UUE", "XXE"); an unknown name
  // raises EIdException "Message encoder not found: <name>" and changes nothing.
  const std::string& AttachmentEncoding() const { return part_list_->AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::string& name) { part_list_->SetAttachmentEncoding(name); }
  TStrings* Body() const { return body_.get(); }
  void SetBody(const TStrings& lines) { body_->Assign(&lines); }
  // Blind copies: RCPT TO only, never a header.
  TIdEMailAddressList* BccList() const { return bcc_list_.get(); }
  const std::string& CharSet() const { return char_set_; }
  void SetCharSet(const std::string& v) { char_set_ = v; }
  TIdEMailAddressList* CCList() const { return cc_list_.get(); }
  const std::string& ContentType() const { return content_type_; }
  void SetContentType(const std::string& v) override { content_type_ = v; }
  const std::string& ContentTransferEncoding() const { return content_transfer_encoding_; }
  void SetContentTransferEncoding(const std::string& v) { content_transfer_encoding_ = v; }
  // Kept and cleared with the message; no header is written for it.
  const std::string& ContentDisposition() const { return content_disposition_; }
  void SetContentDisposition(const std::string& v) { content_disposition_ = v; }
  // 0 means the time at which the headers are built.
  TDateTime Date() const { return date_; }
  void SetDate(TDateTime v) { date_ = v; }
  TIdMessageEncoding Encoding() const { return encoding_; }
  // Also sets AttachmentEncoding: "UUE" for meUU, "MIME" for meMIME.
  void SetEncoding(TIdMessageEncoding v);
  TIdHeaderList* ExtraHeaders() const { return extra_headers_.get(); }
  void SetExtraHeaders(const TStrings& lines) { extra_headers_->Assign(&lines); }
  TIdEMailAddressItem* From() const { return from_.get(); }
  TStrings* NewsGroups() const { return news_groups_.get(); }
  void SetNewsGroups(const TStrings& lines) { news_groups_->Assign(&lines); }
  // When set, the transmission writes RawHeaders and Body unchanged.
  bool NoEncode() const { return no_encode_; }
  void SetNoEncode(bool v) { no_encode_ = v; }
  bool NoDecode() const { return no_decode_; }
  void SetNoDecode(bool v) { no_decode_ = v; }
  const std::string& Organization() const { return organization_; }
  void SetOrganization(const std::string& v) { organization_ = v; }
  TIdMessagePriority Priority() const { return priority_; }
  void SetPriority(TIdMessagePriority v) { priority_ = v; }
  TIdEMailAddressItem* ReceiptRecipient() const { return receipt_recipient_.get(); }
  TIdEMailAddressList* Recipients() const { return recipients_.get(); }
  const std::string& References() const { return references_; }
  void SetReferences(const std::string& v) { references_ = v; }
  TIdEMailAddressList* ReplyTo() const { return reply_to_.get(); }
  const std::string& Subject() const { return subject_; }
  void SetSubject(const std::string& v) { subject_ = v; }
  TIdEMailAddressItem* Sender() const { return sender_.get(); }
  // True exactly when Date is 0. Assigning either value sets Date to 0; a
  // fixed date is chosen by SetDate.
  bool UseNowForDate() const { return date_ == 0; }
  void SetUseNowForDate(bool) { date_ = 0; }

  TIdInitializeIsoEvent OnInitializeISO;

  // Header lines kept with the message: the start of the built headers, and
  // with NoEncode the header block as written.
  TIdHeaderList* RawHeaders() const { return raw_headers_.get(); }
  TIdMessageParts* PartList() const { return part_list_.get(); }
  TIdMIMEBoundary* BoundaryStack() const { return boundary_stack_.get(); }

  // The part counters, as the encoder entry reads them (valid after CountParts).
  int NumRelatedParts() const override { return part_list_->NumRelatedParts(); }
  int NumAttachments() const override { return part_list_->NumAttachments(); }
  int NumTextParts() const override { return part_list_->NumTextParts(); }

 private:
  void ClearHeaderFields();
  void ClearContent();
  // ContentType with the charset parameter, computed so that a second build
  // does not add the parameter again.
  std::string ContentTypeWithCharSet();

  std::unique_ptr<TStringList> body_;
  std::unique_ptr<TIdEMailAddressList> recipients_;
  std::unique_ptr<TIdEMailAddressList> bcc_list_;
  std::unique_ptr<TIdEMailAddressList> cc_list_;
  std::unique_ptr<TIdMessageParts> part_list_;
  std::unique_ptr<TStringList> news_groups_;
  std::unique_ptr<TIdHeaderList> raw_headers_;
  std::unique_ptr<TIdEMailAddressItem> from_;
  std::unique_ptr<TIdEMailAddressList> reply_to_;
  std::unique_ptr<TIdEMailAddressItem> sender_;
  std::unique_ptr<TIdHeaderList> extra_headers_;
  std::unique_ptr<TIdEMailAddressItem> receipt_recipient_;
  std::unique_ptr<TIdMIMEBoundary> boundary_stack_;

  std::string char_set_;
  std::string content_type_;
  std::string content_transfer_encoding_;
  std::string content_disposition_;
  TDateTime date_ = 0;
  TIdMessageEncoding encoding_ = meMIME;
  bool no_encode_ = false;
  bool no_decode_ = false;
  std::string organization_;
  TIdMessagePriority priority_ = mpNormal;
  std::string references_;
  std::string subject_;
  // What the last build stored into ContentType, and the value it started from.
  std::string built_content_type_;
  std::string content_type_before_build_;
};

// The "Newsgroups" value: entries joined by ",", an entry holding a blank, a
// control character, a double quote or a comma quoted (inner quotes
// doubled); a list of one empty line gives "\"\"".
std::string NewsGroupsValue(const TStrings& groups);
