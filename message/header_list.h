// The header lines of a message or a message part. Each header is a line
// "name: value", possibly followed by continuation lines that begin with a
// blank or a tab. Values are read with their continuation lines joined, and
// written folded at blanks, tabs and commas outside double quotes so that no
// line exceeds FoldWidth (78) columns where a cut is possible.
//
//   TIdHeaderList h;
//   h.PutValue("Subject", "hello");   // "Subject: hello"
//   h.ValueOf("SUBJECT");              // "hello"
//   h.PutValue("subject", "");         // removes the line
#pragma once

#include <memory>
#include <string>

#include "framework/string_list.h"

class TIdHeaderList : public TStringList {
 public:
  TIdHeaderList() = default;

  // The line's name: upper-cased unless CaseSensitiveNames, cut before the
  // first ":"; empty for a line without ":". Not trimmed.
  std::string NameAt(int index) const;
  // Everything after the ":", with continuation lines joined by one blank
  // (UnfoldOnRead) and trimmed; empty for an index outside the list.
  std::string ValueAt(int index) const;
  // Index of the first line whose name equals `name` without regard to case, or -1.
  int IndexOfHeader(const std::string& name) const;
  std::string ValueOf(const std::string& name) const { return ValueAt(IndexOfHeader(name)); }
  // Replaces the header in place (with its continuation lines), appends it
  // when absent, folds it (FoldOnWrite), or removes it for an empty value.
  // The name is written as passed.
  void PutValue(const std::string& name, const std::string& value);
  // Deletes the continuation lines right after the line at `index`.
  void DropContinuations(int index);
  // The line folded at FoldWidth into one or more lines; pieces that are
  // only white space are left out.
  std::unique_ptr<TStringList> FoldHeaderLine(const std::string& line) const;
  // Replaces the line at `index` by the folded lines of `line`.
  void InsertFolded(const std::string& line, int index);

  const std::string& Separator() const { return separator_; }
  void SetSeparator(const std::string& s) { separator_ = s; }
  bool CaseSensitiveNames() const { return case_sensitive_names_; }
  void SetCaseSensitiveNames(bool v) { case_sensitive_names_ = v; }
  bool UnfoldOnRead() const { return unfold_on_read_; }
  void SetUnfoldOnRead(bool v) { unfold_on_read_ = v; }
  bool FoldOnWrite() const { return fold_on_write_; }
  void SetFoldOnWrite(bool v) { fold_on_write_ = v; }
  int FoldWidth() const { return fold_width_; }
  void SetFoldWidth(int v) { fold_width_ = v; }

 private:
  // 1-based position of the ":" that ends the name of `line`, 0 when none.
  int NameEnd(const std::string& line) const;

  std::string separator_ = ": ";
  bool case_sensitive_names_ = false;
  bool unfold_on_read_ = true;
  bool fold_on_write_ = true;
  int fold_width_ = 78;
};

// Inserts `breakText` after break characters (outside double quotes) so that
// no piece exceeds `limit` columns where a cut is possible. A word longer
// than the limit is never cut; a cut at or after the last character is
// dropped; a break text already in the text stays and counts as a cut; the
// trail byte of a double-byte character travels with its lead byte.
std::string WrapHeaderText(const std::string& text, const std::string& breakText, const std::string& breakChars,
                           int limit);

// True when `text` holds a CR or LF.
bool HasLineBreak(const std::string& text);
// True when `value` can stand in a header line without starting a line of
// its own: its only line breaks are folds, CR LF followed by a blank or a
// tab and then more text on that continuation line.
bool IsFoldedSafely(const std::string& value);
