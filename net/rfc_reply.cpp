/*
 * Splits the raw lines of a protocol reply into a code and its text, and puts them together again
 * for display. The code is held twice, as number and as text, and the setters keep the two in step
 * only for positive numbers and non-empty texts.
 */
#include "net/rfc_reply.h"

#include "framework/sysutils.h"

TIdRFCReply::TIdRFCReply(TCollection* collection)
    : TCollectionItem(collection), text_(std::make_unique<TStringList>()) {
  Clear();
}

void TIdRFCReply::SetNumericCode(int value) {
  numeric_code_ = value;
  // Zero or a negative number leaves the earlier text code in place.
  if (value > 0) text_code_ = IntToStr(value);
}

void TIdRFCReply::SetTextCode(const std::string& value) {
  text_code_ = value;
  if (!value.empty()) numeric_code_ = StrToIntDef(value, 0);
}

void TIdRFCReply::Clear() {
  numeric_code_ = 0;
  text_->Clear();
  text_code_.clear();
}

void TIdRFCReply::ParseLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  std::string code = Trim(lines[0].substr(0, 4));
  // "250-Hello" yields "250-", cut to "250"; "250 OK" is already "250" after Trim. "+OK done"
  // gives the text code "+OK" and the number 0.
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(code);
  // A line of four characters or fewer adds an empty string, so Text keeps one entry per raw line.
  for (const std::string& line : lines) text_->Add(line.size() > 4 ? line.substr(4) : std::string());
}

std::string TIdRFCReply::DisplayName() const {
  std::string name = text_code_;
  if (text_->Count() > 0) name += " " + text_->Strings(0);
  return name;
}

std::string TIdRFCReply::TextWithLineEnds() const {
  std::string text;
  for (int i = 0; i < text_->Count(); ++i) text += text_->Strings(i) + "\r\n";
  return text;
}

void TIdRFCReply::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TIdRFCReply*>(source)) {
    other->AssignTo(this);
    return;
  }
  TCollectionItem::Assign(source);
}

void TIdRFCReply::AssignTo(TPersistent* dest) const {
  if (auto* target = dynamic_cast<TIdRFCReply*>(dest)) {
    target->Clear();
    // Copied directly, as the setters would derive one code from the other and could change a pair
    // that differs.
    target->numeric_code_ = numeric_code_;
    target->text_code_ = text_code_;
    target->text_->Assign(text_.get());
    return;
  }
  TCollectionItem::AssignTo(dest);
}
