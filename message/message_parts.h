// The parts of a message besides its plain body: text parts (TIdText) with
// their own content type, transfer encoding and lines, and attachments
// (TIdAttachment) read from a file when the message is sent; the collection
// that holds and counts them, and the boundary stack of the receive side.
//
//   TIdText* text = TIdText::Create(message.PartList(), &lines);
//   TIdAttachment* file = TIdAttachment::Create(message.PartList(), "/tmp/report.pdf");
#pragma once

#include <memory>
#include <string>

#include "framework/classes.h"
#include "framework/string_list.h"
#include "message/header_list.h"
#include "net/exceptions.h"

class TIdMessageEncoderInfo;

TERVOLIN_EXCEPTION(EIdMessageException, EIdException);
// Raised when the abstract part class itself is asked for.
class EIdCanNotCreateMessagePart : public EIdMessageException {
 public:
  EIdCanNotCreateMessagePart() : EIdMessageException("TIdMessagePart can not be created.  Use descendant classes. ") {}
};

class TIdMessageParts;

// The common part: content headers and extra header lines. Only its
// descendants can be created.
class TIdMessagePart : public TCollectionItem {
 public:
  ~TIdMessagePart() override;

  // "Content-Transfer-Encoding" in PartHeaders; empty when absent, and
  // writing the empty text removes the line.
  std::string ContentTransfer() const { return part_headers_->ValueOf("Content-Transfer-Encoding"); }
  void SetContentTransfer(const std::string& v) { part_headers_->PutValue("Content-Transfer-Encoding", v); }
  // "Content-Type" in PartHeaders.
  std::string ContentType() const { return part_headers_->ValueOf("Content-Type"); }
  void SetContentType(const std::string& v) { part_headers_->PutValue("Content-Type", v); }
  // Header lines written unchanged after the part's own; setting copies them.
  TIdHeaderList* ExtraHeaders() const { return extra_headers_.get(); }
  void SetExtraHeaders(const TStrings& lines) { extra_headers_->Assign(&lines); }
  TIdHeaderList* PartHeaders() const { return part_headers_.get(); }
  const std::string& SourcePath() const { return source_path_; }
  void SetSourcePath(const std::string& v) { source_path_ = v; }

 protected:
  explicit TIdMessagePart(TCollection* collection);
  // Copies the content headers and the extra header lines.
  void CopyPartFields(const TIdMessagePart& source);

 private:
  std::unique_ptr<TIdHeaderList> part_headers_;
  std::unique_ptr<TIdHeaderList> extra_headers_;
  std::string source_path_;
};

class TIdText : public TIdMessagePart {
 public:
  // Appends a new text part to the collection, with a copy of `lines` if given.
  static TIdText* Create(TIdMessageParts* collection, const TStrings* lines = nullptr);
  ~TIdText() override;

  TStrings* TextLines() const { return text_lines_.get(); }
  void SetTextLines(const TStrings& lines) { text_lines_->Assign(&lines); }
  // From a part of exactly this class: headers, extra headers and lines;
  // any other source is refused by the generic copy.
  void Assign(const TPersistent* source) override;

 private:
  TIdText(TCollection* collection, const TStrings* lines);
  std::unique_ptr<TStringList> text_lines_;
};

class TIdAttachment : public TIdMessagePart {
 public:
  // Appends a new attachment for the file at `path`; AttachmentName is the
  // path's last component.
  static TIdAttachment* Create(TIdMessageParts* collection, const std::string& path);
  ~TIdAttachment() override;

  // The file name written in "name=" and "filename=" and given to the part encoder.
  const std::string& AttachmentName() const { return attachment_name_; }
  void SetAttachmentName(const std::string& v) { attachment_name_ = v; }
  // "Content-Disposition" in PartHeaders.
  std::string Disposition() const { return PartHeaders()->ValueOf("Content-Disposition"); }
  void SetDisposition(const std::string& v) { PartHeaders()->PutValue("Content-Disposition", v); }
  // From an attachment: headers, extra headers, Disposition and
  // AttachmentName, but not SourcePath.
  void Assign(const TPersistent* source) override;

 private:
  TIdAttachment(TCollection* collection, const std::string& path);
  std::string attachment_name_;
};

// The parts of one message, owned by it. Its generic Add, which would make
// an instance of the abstract part class, raises EIdCanNotCreateMessagePart.
class TIdMessageParts : public TCollection {
 public:
  explicit TIdMessageParts(TPersistent* owner = nullptr);

  TIdMessagePart* Items(int index) const { return static_cast<TIdMessagePart*>(TCollection::Items(index)); }

  // The part encoder's name and its registry entry. Setting looks the name
  // up first (FindEncoder raises for an unknown one and nothing changes).
  const std::string& AttachmentEncoding() const { return attachment_encoding_; }
  void SetAttachmentEncoding(const std::string& name);
  TIdMessageEncoderInfo* EncoderEntry() const { return encoder_entry_; }

  // Recounts the parts: text parts, attachments, and attachments with a
  // non-empty "Content-ID" in their extra headers (related parts).
  void CountParts();
  int NumAttachments() const { return num_attachments_; }
  int NumRelatedParts() const { return num_related_parts_; }
  int NumTextParts() const { return num_text_parts_; }

 private:
  friend class TIdText;
  friend class TIdAttachment;
  // Appends a part made by one of the descendants' Create.
  TIdMessagePart* AddPart(std::unique_ptr<TIdMessagePart> part);
  std::unique_ptr<TCollectionItem> TakePending();

  std::unique_ptr<TIdMessagePart> pending_;
  std::string attachment_encoding_;
  TIdMessageEncoderInfo* encoder_entry_ = nullptr;
  int num_attachments_ = 0;
  int num_related_parts_ = 0;
  int num_text_parts_ = 0;
};

// The stack of MIME boundaries of the receive side, innermost first. The
// sending side only clears it.
class TIdMIMEBoundary : public TObject {
 public:
  // Pushes a non-empty boundary; one equal (without regard to case) to the
  // innermost is not pushed again but sets the repeated flag.
  void Push(const std::string& boundary);
  void Pop();
  // The innermost boundary, empty when none.
  std::string Boundary() const;
  void Clear() { boundaries_.Clear(); }
  int Count() const { return boundaries_.Count(); }
  // True when the last push repeated the innermost boundary.
  bool Repeated() const { return repeated_; }
  // The boundary parameter of a Content-Type value, upper-cased; empty when
  // there is none.
  static std::string FindBoundary(const std::string& contentType);

 private:
  TStringList boundaries_;
  bool repeated_ = false;
};
