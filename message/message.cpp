#include "message/message.h"

#include "coders/date_text.h"

TIdMessage::TIdMessage(TComponent* owner)
    : TIdBaseComponent(owner), body_(std::make_unique<TStringList>()),
      recipients_(std::make_unique<TIdEMailAddressList>(this)), bcc_list_(std::make_unique<TIdEMailAddressList>(this)),
      cc_list_(std::make_unique<TIdEMailAddressList>(this)), part_list_(std::make_unique<TIdMessageParts>(this)),
      news_groups_(std::make_unique<TStringList>()), raw_headers_(std::make_unique<TIdHeaderList>()),
      from_(std::make_unique<TIdEMailAddressItem>()), reply_to_(std::make_unique<TIdEMailAddressList>(this)),
      sender_(std::make_unique<TIdEMailAddressItem>()), extra_headers_(std::make_unique<TIdHeaderList>()),
      receipt_recipient_(std::make_unique<TIdEMailAddressItem>()),
      boundary_stack_(std::make_unique<TIdMIMEBoundary>()) {
  TIdMessage::Clear();
  encoding_ = meMIME;  // AttachmentEncoding is "MIME" already
}

TIdMessage::~TIdMessage() = default;

void TIdMessage::SetEncoding(TIdMessageEncoding v) {
  encoding_ = v;
  // Keeps the attachment encoding in step: meUU selects "UUE", any other value "MIME".
  SetAttachmentEncoding(v == meUU ? "UUE" : "MIME");
}

void TIdMessage::ClearHeaderFields() {
  cc_list_->Clear();
  bcc_list_->Clear();
  date_ = 0;
  from_->SetText(std::string());
  news_groups_->Clear();
  organization_.clear();
  references_.clear();
  reply_to_->Clear();
  subject_.clear();
  recipients_->Clear();
  priority_ = mpNormal;
  receipt_recipient_->SetText(std::string());
  content_type_.clear();
  char_set_.clear();
  content_transfer_encoding_.clear();
  content_disposition_.clear();
  sender_->SetText(std::string());
  raw_headers_->Clear();
  extra_headers_->Clear();
  boundary_stack_->Clear();
  SetUseNowForDate(true);
  // Forgetting the last build matters: otherwise a new ContentType that happened to equal the old
  // built one would be swapped for the value from before that build.
  built_content_type_.clear();
  content_type_before_build_.clear();
}

void TIdMessage::ClearContent() {
  part_list_->Clear();
  body_->Clear();
}

void TIdMessage::Clear() {
  ClearHeaderFields();
  ClearContent();
}

void TIdMessage::NotifyInitializeISO(TTransfer& transfer, char& headerEncoding, std::string& charset) {
  // The handler gets references, so what it changes is what BuildHeaders goes on to use.
  if (OnInitializeISO) OnInitializeISO(transfer, headerEncoding, charset);
}

std::string NewsGroupsValue(const TStrings& groups) {
  // A single empty group is written as a pair of quotes, which sets it apart from an empty list.
  // The latter gives an empty string, and PutValue then removes the header.
  if (groups.Count() == 1 && groups[0].empty()) return "\"\"";
  std::string out;
  for (int i = 0; i < groups.Count(); ++i) {
    const std::string& g = groups[i];
    if (i > 0) out += ',';
    bool quote = false;
    // Taken as unsigned, bytes from 128 up do not compare as below a blank where char is signed.
    // Groups a.b, c d and e"f give a.b,"c d","e""f".
    for (unsigned char c : g)
      if (c <= ' ' || c == '"' || c == ',') quote = true;
    if (!quote) {
      out += g;
      continue;
    }
    out += '"';
    for (char c : g) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string TIdMessage::ContentTypeWithCharSet() {
  std::string param = "charset=\"" + char_set_ + "\"";
  // The parameter goes on a continuation line: CR LF and a tab, a fold that IsFoldedSafely
  // accepts.
  return content_type_.empty() ? param : content_type_ + ";\r\n\t" + param;
}

// Throws at the first value that fails. Strict values may hold no CR or LF at all; folded ones may
// hold CR LF if a blank or tab and more text follow.
void TIdMessage::CheckHeaderValues() const {
  auto refuse = [](const std::string& what) {
    throw EIdMessageException("The " + what + " holds a CR or LF that would start a line of its own");
  };
  auto strict = [&](const std::string& value, const std::string& what) {
    if (HasLineBreak(value)) refuse(what);
  };
  auto folded = [&](const std::string& value, const std::string& what) {
    if (!IsFoldedSafely(value)) refuse(what);
  };
  auto item = [&](const TIdEMailAddressItem& a, const std::string& header) {
    strict(a.Address(), header + " address");
    strict(a.Name(), header + " name");
  };
  auto list = [&](const TIdEMailAddressList& l, const std::string& header) {
    for (int i = 0; i < l.Count(); ++i) item(*l.Items(i), header);
  };
  auto lines = [&](const TStrings& l, const std::string& what) {
    for (int i = 0; i < l.Count(); ++i) folded(l[i], what);
  };
  item(*from_, "\"From\"");
  item(*sender_, "\"Sender\"");
  item(*receipt_recipient_, "\"Disposition-Notification-To\"");
  list(*recipients_, "\"To\"");
  list(*cc_list_, "\"Cc\"");
  list(*bcc_list_, "Bcc");
  list(*reply_to_, "\"Reply-To\"");
  folded(subject_, "\"Subject\" header");
  folded(organization_, "\"Organization\" header");
  folded(references_, "\"References\" header");
  // This has to accept folds: after a build with a charset the field itself holds the CR LF and
  // tab from ContentTypeWithCharSet, and the next build checks it before restoring it.
  folded(content_type_, "\"Content-Type\" header");
  folded(content_transfer_encoding_, "\"Content-Transfer-Encoding\" header");
  strict(char_set_, "charset");
  for (int i = 0; i < news_groups_->Count(); ++i) strict(news_groups_->Strings(i), "\"Newsgroups\" header");
  lines(*raw_headers_, "raw header line");
  lines(*extra_headers_, "extra header line");
  for (int i = 0; i < part_list_->Count(); ++i) {
    const TIdMessagePart* part = part_list_->Items(i);
    folded(part->ContentType(), "part's \"Content-Type\"");
    folded(part->ContentTransfer(), "part's \"Content-Transfer-Encoding\"");
    lines(*part->ExtraHeaders(), "part's extra header line");
    // Name and disposition exist only on attachments, so other parts skip these two checks.
    if (auto* attachment = dynamic_cast<const TIdAttachment*>(part)) {
      strict(attachment->AttachmentName(), "attachment name");
      folded(attachment->Disposition(), "attachment's \"Content-Disposition\"");
    }
  }
}

std::unique_ptr<TIdHeaderList> TIdMessage::BuildHeaders() {
  // Checking comes before any field is changed, so a refused message keeps its content type.
  CheckHeaderValues();
  // The part counts are refreshed before the test below reads them.
  part_list_->CountParts();
  if (encoding_ == meUU && (part_list_->NumRelatedParts() > 0 || part_list_->NumTextParts() > 0))
    throw EIdMessageException("Invalid Encoding. UU only allows Body and Attachments");

  if (encoding_ == meMIME) {
    // A ContentType that still holds what the last build stored goes back to
    // the value that build started from, so building twice gives the same
    // headers instead of a second charset parameter. A ContentType changed
    // by the caller since is taken as it is.
    if (!built_content_type_.empty() && content_type_ == built_content_type_)
      content_type_ = content_type_before_build_;
    part_list_->EncoderEntry()->SetupMessageHeaders(*this);
    if (!char_set_.empty()) {
      // With text/plain and utf-8, text/plain is remembered here and the form with the charset
      // parameter is stored. If the field is untouched at the next build, it goes back to
      // text/plain first and gains the parameter once.
      content_type_before_build_ = content_type_;
      content_type_ = ContentTypeWithCharSet();
      built_content_type_ = content_type_;
    } else {
      // No charset was added this time, so there is nothing for the next build to undo.
      built_content_type_.clear();
    }
  }

  TTransfer transfer;
  char letter;
  std::string charset;
  ChooseHeaderCharset(transfer, letter, charset);
  // Comes after ChooseHeaderCharset so that the handler has the last word, and before the first
  // Encode call, which takes these values.
  NotifyInitializeISO(transfer, letter, charset);

  auto headers = std::make_unique<TIdHeaderList>();
  // The raw headers go in first because PutValue replaces a line of the same name in place and
  // removes it for an empty value. An empty references_, for example, deletes a raw "References"
  // line, while raw headers with names not set below survive.
  if (raw_headers_->Count() > 0) headers->Assign(raw_headers_.get());

  headers->PutValue("From", EncodeAddressItem(*from_, letter, transfer, charset));
  headers->PutValue("Subject", EncodeHeaderValue(subject_, std::string(), letter, transfer, charset));
  headers->PutValue("To", EncodeAddressList(*recipients_, letter, transfer, charset));
  // Nothing is written from bcc_list_, although its entries are checked.
  headers->PutValue("Cc", EncodeAddressList(*cc_list_, letter, transfer, charset));
  headers->PutValue("Newsgroups", NewsGroupsValue(*news_groups_));
  // Under other encodings these headers are not touched, so such lines from the raw headers stay
  // as they are.
  if (encoding_ == meMIME) {
    headers->PutValue("Content-Type", content_type_);
    if (part_list_->Count() > 0) headers->PutValue("MIME-Version", "1.0");
    headers->PutValue("Content-Transfer-Encoding", content_transfer_encoding_);
  }
  headers->PutValue("Sender", sender_->Text());
  headers->PutValue("Reply-To", EncodeAddressList(*reply_to_, letter, transfer, charset));
  headers->PutValue("Organization", EncodeHeaderValue(organization_, std::string(), letter, transfer, charset));
  headers->PutValue("Disposition-Notification-To", EncodeAddressItem(*receipt_recipient_, letter, transfer, charset));
  headers->PutValue("References", references_);
  // With UseNowForDate the time is taken at each build and date_ is neither read nor changed.
  headers->PutValue("Date", FormatInternetDate(UseNowForDate() ? Now() : date_, false));
  // Normal priority makes no PutValue call, so an X-Priority line from the raw headers is kept
  // rather than removed.
  if (priority_ != mpNormal) headers->PutValue("X-Priority", IntToStr(priority_ + 1));

  // Extra headers are appended as they stand, without replacing or folding. One that repeats a
  // name gives a second line, and IndexOfHeader finds the earlier one.
  if (extra_headers_->Count() > 0) headers->AddStrings(*extra_headers_);
  return headers;
}
