/*
 * Converts mail addresses between header text and items that hold a name and an address.
 * ParseAddresses cuts a list into entries and hands each to SetText, which splits it into the two
 * fields; Text and AddressText build the text again, adding quotes where characters need them.
 * Both parsers repeatedly find the next delimiter, consume the text up to it and choose the next
 * delimiters from their state. Positions are one-based, with 0 for not found.
 */
#include "message/email_address.h"

#include <typeinfo>

#include "coders/date_text.h"
#include "framework/sysutils.h"

// The dot is left out on purpose: AddressText tests for it separately. Backslash and double quote
// must stay out of both sets, or AppendQuoted would pass them without a backslash.
const char* const LocalPartChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";
const char* const NameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~ ";

// Searches once per character of chars and keeps the smallest position: "@." in "a.b@c" gives 2.
int FindFirstOf(const std::string& chars, const std::string& text) {
  int best = 0;
  for (char c : chars) {
    int p = FindSubstring(std::string(1, c), text);
    if (p != 0 && (best == 0 || p < best)) best = p;
  }
  return best;
}

int FindFirstNotOf(const std::string& chars, const std::string& text) {
  if (text.empty()) return 0;
  if (chars.empty()) return 1;
  std::size_t p = text.find_first_not_of(chars);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

namespace {

bool NeedsBackslash(char c) { return c == '\\' || c == '"'; }

// Appends `text` to `out`, each character outside `allowed` preceded by a
// backslash when it is a backslash or a double quote.
void AppendQuoted(std::string& out, std::string text, const std::string& allowed) {
  int i = FindFirstNotOf(allowed, text);
  // Each round consumes text through the character found, so a"b becomes a\"b. The caller adds the
  // enclosing quotes.
  while (i != 0) {
    out += text.substr(0, static_cast<std::size_t>(i - 1));
    char c = text[static_cast<std::size_t>(i - 1)];
    if (NeedsBackslash(c)) out += '\\';
    out += c;
    text.erase(0, static_cast<std::size_t>(i));
    i = FindFirstNotOf(allowed, text);
  }
  out += text;
}

std::string TrimLeadingBlanks(const std::string& s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

std::string TIdEMailAddressItem::AddressText() const {
  if (address_.empty()) return name_.empty() ? std::string() : "<>";
  std::string local, domain;
  std::size_t at = address_.rfind('@');
  if (at != std::string::npos) {
    local = address_.substr(0, at);
    // The domain keeps its '@', so the parts can be joined directly. The last '@' divides them, so
    // an earlier one falls in the local part and forces quotes.
    domain = address_.substr(at);
  }
  int i = FindFirstNotOf(LocalPartChars, local);
  if (i != 0 && local[static_cast<std::size_t>(i - 1)] != '.') {
    std::string quoted = "<\"";
    AppendQuoted(quoted, local, LocalPartChars);
    return quoted + "\"" + domain + ">";
  }
  // A dot as the first character outside the set leaves the whole local part
  // unquoted, whatever follows it.
  if (name_.empty()) return local + domain;
  return "<" + local + domain + ">";
}

std::string TIdEMailAddressItem::Text() const {
  // A name that is just the address in upper case adds nothing and is left out.
  if (name_.empty() || name_ == UpperCase(address_)) return AddressText();
  if (FindFirstNotOf(NameChars, name_) == 0) return name_ + " " + AddressText();
  std::string quoted = "\"";
  AppendQuoted(quoted, name_, NameChars);
  return quoted + "\" " + AddressText();
}

void TIdEMailAddressItem::SetText(const std::string& value) {
  address_.clear();
  name_.clear();
  std::string s = Trim(value);
  if (s.empty()) return;

  bool in_address = false, saw_angle = false, in_quote = false, saw_at = false;
  int depth = 0;
  const std::string first_specials = "(\"< @\t";
  int p = FindFirstOf(first_specials, s);
  if (p == 0) {
    address_ = s;
    return;
  }
  while (p != 0) {
    const std::size_t at = static_cast<std::size_t>(p - 1);
    const char c = s[at];
    const std::string head = s.substr(0, at);
    const std::string rest = s.substr(at + 1);
    switch (c) {
      case ' ':
      case '\t':
        if (p == 1) {
          s.erase(0, 1);
        } else {
          // After an '@' a blank ends the domain of a bare address; before it, the word belongs to
          // the name and keeps its blank.
          if (saw_at) address_ += Trim(head);
          else name_ += head + c;
          s = rest;
        }
        break;
      case '"':
        if (in_quote) {
          if (saw_angle) address_ += Trim(head);
          else name_ += Trim(head);
          s = rest;
          in_quote = false;
        } else {
          in_quote = true;
          s.erase(0, 1);
        }
        break;
      case '(':
        ++depth;
        if (p == 1) {
          s.erase(0, 1);
        } else {
          if (in_address) address_ += Trim(head);
          else if (depth == 1) name_ += head;
          s = rest;
        }
        break;
      case ')':
        --depth;
        s = rest;
        break;
      case '.':
        if (saw_angle) {
          address_ += Trim(head) + ".";
          s = TrimLeadingBlanks(rest);
        } else {
          address_ += head + ".";
          s = rest;
        }
        break;
      case '<':
        if (p > 1) name_ += head;
        name_ = Trim(name_);
        saw_angle = true;
        in_address = true;
        s = rest;
        break;
      case '>':
        in_address = false;
        // Without this reset, later blanks would still add words to the finished address.
        saw_at = false;
        address_ += Trim(head);
        s = rest;
        break;
      case '@':
        saw_at = true;
        if (in_address) {
          address_ += head + "@";
          s = rest;
        } else if (saw_angle) {
          // A second address after a bracketed one, as in <a@x> b@y, raises here with the fields
          // already partly filled.
          throw EIdEmailParseError("@ Outside address");
        } else {
          in_address = true;
          address_ += head + "@";
          s = rest;
        }
        break;
      case '\\':
        // Within quotes the escaped character is kept without its backslash. Within a comment both
        // are dropped, so \) does not close it.
        if (in_quote && !rest.empty()) {
          if (in_address) address_ += head + rest[0];
          else name_ += head + rest[0];
        }
        s = rest.empty() ? std::string() : rest.substr(1);
        break;
      default: s = rest; break;
    }
    if (depth > 0) p = FindFirstOf(")(\\", s);
    else if (in_quote) p = FindFirstOf("\"\\", s);
    else if (saw_at) p = FindFirstOf(saw_angle ? ".>(" : ".( ", s);
    else if (in_address) p = FindFirstOf("\"(@>", s);
    else p = FindFirstOf(first_specials, s);
  }
  if (in_address && !saw_angle) address_ += Trim(s);
}

void TIdEMailAddressItem::Assign(const TPersistent* source) {
  // The types must match exactly; a source of a derived class goes to the inherited Assign.
  if (source != nullptr && typeid(*source) == typeid(*this)) {
    auto* other = static_cast<const TIdEMailAddressItem*>(source);
    address_ = other->address_;
    name_ = other->name_;
    return;
  }
  TCollectionItem::Assign(source);
}

namespace {

// Adds an item for `text`; drops it again when it reads back as no address.
void AddParsed(TIdEMailAddressList& list, const std::string& text) {
  // The item must be in the list before it is parsed, so a parse error leaves it there. An entry
  // "jo" without '@' reads back empty and is deleted.
  TIdEMailAddressItem* item = list.Add();
  item->SetText(text);
  std::string back = Trim(item->Text());
  if (back.empty() || back == "<>") list.Delete(item->Index());
}

}  // namespace

void TIdEMailAddressList::ParseAddresses(const std::string& text) {
  Clear();
  if (Trim(text).empty()) return;
  const std::string specials = ":;(\", \t";
  std::string s = text;
  int p = FindFirstOf(specials, s);
  if (p == 0) {
    Add()->SetText(TrimLeft(s));
    return;
  }
  std::string acc;
  int depth = 0;
  bool in_quote = false;
  while (p != 0) {
    const std::size_t at = static_cast<std::size_t>(p - 1);
    switch (s[at]) {
      case ' ':
      case '\t':
      case '"':
      case '(':
      case ')':
        if (s[at] == '"') in_quote = !in_quote;
        if (s[at] == '(') ++depth;
        if (s[at] == ')') --depth;
        // Quotes, comments and blanks are copied unchanged, because SetText interprets them later.
        acc += s.substr(0, at + 1);
        s.erase(0, at + 1);
        break;
      case ',':
        acc += s.substr(0, at);
        s.erase(0, at + 1);
        AddParsed(*this, acc);
        acc.clear();
        break;
      case ':':  // a group name is discarded
        s.erase(0, at + 1);
        acc.clear();
        break;
      case ';':
        acc += s.substr(0, at);
        s.erase(0, at + 1);
        // An entry ended by a semicolon skips AddParsed's read-back test; only a blank one, as in
        // an empty group, is ignored.
        if (!Trim(acc).empty()) {
          Add()->SetText(TrimLeadingBlanks(acc));
          acc.clear();
        }
        break;
      case '\\':
        // The backslash and its character move together, so an escaped quote does not end the
        // quoted text. The minimum covers a backslash at the very end.
        acc += s.substr(0, std::min(at + 2, s.size()));
        s.erase(0, std::min(at + 2, s.size()));
        break;
    }
    if (depth > 0) p = FindFirstOf("(\\)", s);
    else if (in_quote) p = FindFirstOf("\"\\", s);
    else p = FindFirstOf(specials, s);
  }
  // The last entry has no separator after it; a trailing comma leaves only blanks and adds
  // nothing.
  if (Trim(acc).empty() && Trim(s).empty()) return;
  AddParsed(*this, TrimLeadingBlanks(acc + s));
}
