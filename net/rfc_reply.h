// A numeric reply of a line-oriented Internet protocol: the code (as number
// and as it appeared) and the text of each reply line without its code part.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "framework/string_list.h"

class TIdRFCReply : public TCollectionItem {
 public:
  explicit TIdRFCReply(TCollection* collection = nullptr);

  int NumericCode() const { return numeric_code_; }
  // Stores the code; a positive one also becomes TextCode.
  void SetNumericCode(int value);
  TStringList* Text() const { return text_.get(); }
  void SetText(const TStringList* lines) { text_->Assign(lines); }
  const std::string& TextCode() const { return text_code_; }
  // Stores the text; a non-empty one also sets NumericCode (0 when it is no integer).
  void SetTextCode(const std::string& value);

  void Clear();
  // Fills the reply from its raw lines: the code from the first four
  // characters of the first line ("250-" gives "250"), the text of every line
  // from its fifth character on.
  void ParseLines(const std::vector<std::string>& lines);
  // TextCode, and a blank and the first text line when there is text.
  std::string DisplayName() const;
  // The Text lines, each followed by CR LF: the message of a reply error.
  std::string TextWithLineEnds() const;

  void Assign(const TPersistent* source) override;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  int numeric_code_ = 0;
  std::unique_ptr<TStringList> text_;
  std::string text_code_;
};
