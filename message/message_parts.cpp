#include "message/message_parts.h"

#include <typeinfo>

#include "coders/date_text.h"
#include "coders/message_encoder.h"
#include "framework/sysutils.h"

TIdMessagePart::TIdMessagePart(TCollection* collection)
    : TCollectionItem(collection), part_headers_(std::make_unique<TIdHeaderList>()),
      extra_headers_(std::make_unique<TIdHeaderList>()) {}

TIdMessagePart::~TIdMessagePart() = default;

void TIdMessagePart::CopyPartFields(const TIdMessagePart& source) {
  // Other lines of the source's PartHeaders, such as Content-Disposition, are not carried over
  // here; an empty source value removes this part's own line.
  SetContentTransfer(source.ContentTransfer());
  SetContentType(source.ContentType());
  extra_headers_->Assign(source.extra_headers_.get());
}

TIdText::TIdText(TCollection* collection, const TStrings* lines)
    : TIdMessagePart(collection), text_lines_(std::make_unique<TStringList>()) {
  if (lines != nullptr && lines->Count() > 0) text_lines_->Assign(lines);
}

TIdText::~TIdText() = default;

TIdText* TIdText::Create(TIdMessageParts* collection, const TStrings* lines) {
  return static_cast<TIdText*>(collection->AddPart(std::unique_ptr<TIdText>(new TIdText(collection, lines))));
}

void TIdText::Assign(const TPersistent* source) {
  // The null test must come first, since typeid on a dereferenced null pointer throws
  // std::bad_typeid.
  if (source != nullptr && typeid(*source) == typeid(*this)) {
    auto* other = static_cast<const TIdText*>(source);
    CopyPartFields(*other);
    text_lines_->Assign(other->text_lines_.get());
    return;
  }
  TIdMessagePart::Assign(source);
}

namespace {

// The text after the last directory or drive separator.
std::string LastPathComponent(const std::string& path) {
  // Both slash kinds and the colon count, so "C:docs\a.txt" gives "a.txt"; a path ending in a
  // separator gives an empty name.
  std::size_t p = path.find_last_of("/\\:");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

TIdAttachment::TIdAttachment(TCollection* collection, const std::string& path)
    : TIdMessagePart(collection), attachment_name_(LastPathComponent(path)) {
  SetSourcePath(path);
}

TIdAttachment::~TIdAttachment() = default;

TIdAttachment* TIdAttachment::Create(TIdMessageParts* collection, const std::string& path) {
  return static_cast<TIdAttachment*>(
      collection->AddPart(std::unique_ptr<TIdAttachment>(new TIdAttachment(collection, path))));
}

void TIdAttachment::Assign(const TPersistent* source) {
  if (source != nullptr && typeid(*source) == typeid(*this)) {
    auto* other = static_cast<const TIdAttachment*>(source);
    CopyPartFields(*other);
    SetDisposition(other->Disposition());
    attachment_name_ = other->attachment_name_;
    return;
  }
  TIdMessagePart::Assign(source);
}

TIdMessageParts::TIdMessageParts(TPersistent* owner)
    : TCollection([this](TCollection*) { return TakePending(); }, owner) {
  // Goes through FindEncoder, so an encoder named MIME has to be registered before the first
  // collection is built.
  SetAttachmentEncoding("MIME");
}

std::unique_ptr<TCollectionItem> TIdMessageParts::TakePending() {
  if (!pending_) throw EIdCanNotCreateMessagePart();
  return std::move(pending_);
}

TIdMessagePart* TIdMessageParts::AddPart(std::unique_ptr<TIdMessagePart> part) {
  pending_ = std::move(part);
  return static_cast<TIdMessagePart*>(TCollection::Add());
}

void TIdMessageParts::SetAttachmentEncoding(const std::string& name) {
  TIdMessageEncoderInfo* entry = FindEncoder(name);
  encoder_entry_ = entry;
  attachment_encoding_ = name;
}

void TIdMessageParts::CountParts() {
  num_attachments_ = num_related_parts_ = num_text_parts_ = 0;
  for (int i = 0; i < Count(); ++i) {
    TIdMessagePart* part = Items(i);
    if (dynamic_cast<TIdText*>(part) != nullptr) {
      ++num_text_parts_;
    } else if (dynamic_cast<TIdAttachment*>(part) != nullptr) {
      ++num_attachments_;
      // A related attachment raises both counters: one text and two attachments, one of them with
      // a Content-ID, give 1 text, 2 attachments, 1 related.
      if (!part->ExtraHeaders()->ValueOf("Content-ID").empty()) ++num_related_parts_;
    }
  }
}

void TIdMIMEBoundary::Push(const std::string& boundary) {
  // Pushing "ab" and then "AB" leaves one entry and sets the flag, so one Pop removes it; Pop
  // leaves the flag alone.
  if (boundaries_.Count() > 0 && SameText(boundaries_[0], boundary)) {
    repeated_ = true;
    return;
  }
  if (!boundary.empty()) {
    boundaries_.Insert(0, boundary);
    repeated_ = false;
  }
}

void TIdMIMEBoundary::Pop() {
  if (boundaries_.Count() > 0) boundaries_.Delete(0);
}

std::string TIdMIMEBoundary::Boundary() const { return boundaries_.Count() > 0 ? boundaries_[0] : std::string(); }

std::string TIdMIMEBoundary::FindBoundary(const std::string& contentType) {
  std::string value = UpperCase(contentType);
  std::size_t p = value.find("BOUNDARY=");
  if (p == std::string::npos) return std::string();
  // 9 is the length of "BOUNDARY=". For multipart/mixed; boundary="aB1" the result is AB1, which
  // still matches in Push because case is ignored there.
  std::string rest = value.substr(p + 9);
  if (!rest.empty() && rest[0] == '"') {
    rest.erase(0, 1);
    return ExtractUpTo(rest, "\"");
  }
  return rest;
}
