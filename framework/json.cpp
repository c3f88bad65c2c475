/*
 * Turns a JSON text into a tree of TJsonValue by recursive descent, and reads values back out with
 * fallbacks instead of errors. Parse runs a TJsonReader whose methods share one cursor, pos_:
 * Document calls Value, which picks a branch by the next character and calls itself for members
 * and items. Malformed text leaves through Fail as an EJsonError, so a caller gets a whole tree or
 * none.
 */
#include "framework/json.h"

#include <cerrno>
#include <cstdlib>

// Holds a reference to the text, so the text must outlive the reader. pos_ never passes the end of
// the text, which the compare in TakeWord relies on.
class TJsonReader {
 public:
  explicit TJsonReader(const std::string& text) : text_(text) {}

  TJsonValue Document() {
    if (text_.size() > TJsonValue::kMaxTextBytes)
      Fail("the text is longer than " + std::to_string(TJsonValue::kMaxTextBytes) + " bytes");
    TJsonValue value = Value(0);
    SkipBlanks();
    if (pos_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    throw EJsonError("Not a valid JSON text (" + why + " at byte " + std::to_string(pos_ + 1) + ")");
  }

  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }

  // Does not look at what follows the word: in "nullx" the x stays for the caller to reject. Near
  // the end compare sees a shorter piece, so a cut-off word is no match.
  bool TakeWord(const char* word) {
    const std::string w(word);
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  TJsonValue Value(int depth) {
    // Arrays and objects pass depth + 1 to their contents, so this bounds the recursion and with
    // it the stack.
    if (depth >= TJsonValue::kMaxDepth) Fail("nesting deeper than " + std::to_string(TJsonValue::kMaxDepth));
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("a value expected");
    // Starts as Null with flag_ false, so the null branch below has nothing to set and the false
    // branch only the kind.
    TJsonValue v;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind_ = TJsonValue::Kind::Object;
      // The empty object needs its own test: the loop demands a name, also after a comma, so
      // {"a":1,} fails.
      if (Take('}')) return v;
      do {
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '"') Fail("a member name expected");
        std::string name = String();
        Expect(':');
        v.members_[name] = Value(depth + 1);  // a repeated name: the last one counts
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind_ = TJsonValue::Kind::Array;
      if (Take(']')) return v;
      do v.items_.push_back(Value(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind_ = TJsonValue::Kind::String;
      v.text_ = String();
    } else if (TakeWord("true")) {
      v.kind_ = TJsonValue::Kind::Boolean;
      v.flag_ = true;
    } else if (TakeWord("false")) {
      v.kind_ = TJsonValue::Kind::Boolean;
    } else if (TakeWord("null")) {
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind_ = TJsonValue::Kind::Number;
      v.text_ = Number();
    } else {
      Fail("a value expected");
    }
    return v;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Walks sign, whole part, fraction and exponent in turn; digits() demands at least one digit, so
  // "1." and "2e+" fail.
  std::string Number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      if (pos_ == from) Fail("a digit expected");
    };
    if (text_[pos_] == '-') ++pos_;
    // A leading zero stands alone: of "012" only the 0 is taken, and the caller then fails on the
    // 12.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      digits();
    }
    return text_.substr(start, pos_ - start);
  }

  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) Fail("four hexadecimal digits expected");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
      else Fail("a hexadecimal digit expected");
    }
    return value;
  }

  // Puts six bits in each continuation byte: U+20AC becomes E2 82 AC. String has joined or refused
  // surrogates before it calls this.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) Fail("the string does not end");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) {
        // Steps back so that the message names the control character, not the byte behind it.
        --pos_;
        Fail("a control character in a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) Fail("the string does not end");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!TakeWord("\\u")) Fail("a lone surrogate");
            const unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a lone surrogate");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            Fail("a lone surrogate");
          }
          AppendUtf8(out, cp);
          break;
        }
        default: --pos_; Fail("an unknown escape");
      }
    }
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

TJsonValue TJsonValue::Parse(const std::string& text) { return TJsonReader(text).Document(); }

const TJsonValue& TJsonValue::Get(const std::string& name) const {
  // One shared null answers every miss, so lookups can be chained without a test between them. The
  // reference to a found member lives only as long as the tree it is in.
  static const TJsonValue null;
  if (kind_ != Kind::Object) return null;
  auto it = members_.find(name);
  return it == members_.end() ? null : it->second;
}

// True also for a member whose value is null, which Get alone cannot tell from a missing one.
bool TJsonValue::Has(const std::string& name) const { return kind_ == Kind::Object && members_.count(name) > 0; }

std::string TJsonValue::AsString(const std::string& fallback) const { return kind_ == Kind::String ? text_ : fallback; }

long long TJsonValue::AsInteger(long long fallback) const {
  if (kind_ != Kind::Number && kind_ != Kind::String) return fallback;
  const std::string& t = text_;
  if (t.empty() || t.size() > 19) return fallback;
  std::size_t i = t[0] == '-' ? 1 : 0;
  if (i == t.size()) return fallback;
  // strtoll alone would stop at the first odd character and take 12 from "12.5"; this loop sends
  // such text to the fallback.
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return fallback;
  // strtoll leaves errno alone on success, so an old ERANGE must be cleared first. The length
  // limit does not replace this test: 9999999999999999999 has 19 digits and is still too big.
  errno = 0;
  const long long value = std::strtoll(t.c_str(), nullptr, 10);
  return errno == ERANGE ? fallback : value;
}

bool TJsonValue::AsBoolean(bool fallback) const { return kind_ == Kind::Boolean ? flag_ : fallback; }

std::string JsonQuote(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}
