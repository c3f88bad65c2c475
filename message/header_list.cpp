#include "message/header_list.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "platform/system.h"

namespace {

// The code page's lead bytes, taken once: the code page does not change
// during a run, and asking the platform per character would cost more than
// the folding itself.
const std::array<bool, 256>& LeadBytes() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = platform::IsDBCSLeadByte(static_cast<unsigned char>(c));
    return t;
  }();
  return table;
}

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

bool EqualsIgnoringCase(const char* a, const std::string& b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string WrapHeaderText(const std::string& text, const std::string& breakText, const std::string& breakChars,
                           int limit) {
  // Positions are 1-based, as the rules below count columns from 1.
  const auto& lead = LeadBytes();
  const long n = static_cast<long>(text.size());
  const long break_length = static_cast<long>(breakText.size());
  auto at = [&](long p) { return static_cast<unsigned char>(text[static_cast<std::size_t>(p - 1)]); };
  long pos = 1, col = 1, line_start = 1, break_pos = 0;
  bool in_quote = false, existing_break = false;
  std::string result;
  result.reserve(text.size() + text.size() / 16 + 8);
  while (pos <= n) {
    unsigned char c = at(pos);
    if (lead[c]) {
      ++pos;  // the trail byte travels with its lead byte
      ++col;
    } else if (break_length > 0 && c == static_cast<unsigned char>(breakText[0]) && !in_quote) {
      existing_break = pos + break_length - 1 <= n && EqualsIgnoringCase(text.data() + (pos - 1), breakText);
      if (existing_break) {
        pos += break_length - 1;
        break_pos = pos;
      }
    } else if (breakChars.find(static_cast<char>(c)) != std::string::npos && !in_quote) {
      break_pos = pos;
    } else if (c == '"') {
      in_quote = !in_quote;
    }
    ++pos;
    ++col;
    if (!in_quote && (existing_break || (col > limit && break_pos > line_start))) {
      col = pos - break_pos;
      result.append(text, static_cast<std::size_t>(line_start - 1),
                    static_cast<std::size_t>(break_pos - line_start + 1));
      if (c != '"')
        while (pos <= n && std::strchr("\t ,\r\n", at(pos)) != nullptr && at(pos) != '\0') ++pos;
      if (!existing_break && pos < n) result += breakText;
      line_start = break_pos + 1;
      existing_break = false;
    }
  }
  if (line_start <= n) result.append(text, static_cast<std::size_t>(line_start - 1), std::string::npos);
  return result;
}

int TIdHeaderList::NameEnd(const std::string& line) const {
  std::string colon = TrimRight(separator_);
  return FindSubstring(colon, line);
}

std::string TIdHeaderList::NameAt(int index) const {
  const std::string& line = Strings(index);
  int p = NameEnd(line);
  if (p == 0) return std::string();
  std::string name = line.substr(0, static_cast<std::size_t>(p - 1));
  return case_sensitive_names_ ? name : UpperCase(name);
}

std::string TIdHeaderList::ValueAt(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  const std::string& line = Strings(index);
  std::size_t name_length = NameAt(index).size();
  std::string value = name_length + 1 < line.size() ? line.substr(name_length + 1) : std::string();
  if (unfold_on_read_) {
    for (int next = index + 1; next < Count() && IsContinuation(Strings(next)); ++next)
      value = Trim(value) + " " + Trim(Strings(next));
  }
  return Trim(value);
}

int TIdHeaderList::IndexOfHeader(const std::string& name) const {
  // Compares the name in place: upper-casing a copy of every name, as a
  // plain reading would, costs an allocation per line.
  const std::string colon = TrimRight(separator_);
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    int p = FindSubstring(colon, line);
    std::size_t length = p == 0 ? 0 : static_cast<std::size_t>(p - 1);
    if (length == name.size() && EqualsIgnoringCase(line.data(), name)) return i;
  }
  return -1;
}

void TIdHeaderList::DropContinuations(int index) {
  while (index + 1 < Count() && IsContinuation(Strings(index + 1))) Delete(index + 1);
}

std::unique_ptr<TStringList> TIdHeaderList::FoldHeaderLine(const std::string& line) const {
  std::string wrapped = WrapHeaderText(line, "\r\n ", "\t ,", fold_width_);
  auto lines = std::make_unique<TStringList>();
  // A piece that is only white space is dropped: trimmed, it would be an
  // empty line, which ends the header block. It comes up when the limit is
  // passed at the tab of a CR LF tab already in the value (between the
  // encoded words of one run): the break then lands right after that tab.
  auto add = [&](const std::string& piece) {
    std::string trimmed = TrimRight(piece);
    if (!trimmed.empty()) lines->Add(trimmed);
  };
  std::size_t start = 0;
  while (true) {
    std::size_t end = wrapped.find("\r\n", start);
    if (end == std::string::npos) {
      add(wrapped.substr(start));
      break;
    }
    add(wrapped.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

void TIdHeaderList::InsertFolded(const std::string& line, int index) {
  std::unique_ptr<TStringList> folded = FoldHeaderLine(line);
  Delete(index);
  for (int i = 0; i < folded->Count(); ++i) Insert(index + i, folded->Strings(i));
}

void TIdHeaderList::PutValue(const std::string& name, const std::string& value) {
  int i = IndexOfHeader(name);
  if (!value.empty()) {
    if (i == -1) i = Add(std::string());
    if (fold_on_write_) {
      DropContinuations(i);
      InsertFolded(name + separator_ + value, i);
    } else {
      Put(i, name + separator_ + value);
    }
  } else if (i != -1) {
    if (fold_on_write_) DropContinuations(i);
    Delete(i);
  }
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsFoldedSafely(const std::string& value) {
  for (std::size_t i = value.find_first_of("\r\n"); i != std::string::npos; i = value.find_first_of("\r\n", i)) {
    if (value.compare(i, 2, "\r\n") != 0) return false;  // a bare CR or LF
    i += 2;
    if (i >= value.size() || (value[i] != ' ' && value[i] != '\t')) return false;
    // A continuation of blanks only would be cut to an empty line, which ends the header block.
    const std::size_t end = std::min(value.find_first_of("\r\n", i), value.size());
    if (value.find_first_not_of(" \t", i) >= end) return false;
  }
  return true;
}
