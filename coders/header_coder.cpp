#include "coders/header_coder.h"

#include <array>
#include <bitset>
#include <cctype>
#include <mutex>
#include <optional>

const char* const AddressSpecials = "\"(),.:;<>@[\\]";

namespace {

std::mutex locale_mutex;
std::optional<platform::LocaleId> recorded_locale;

platform::LocaleId RecordedLocale() {
  std::lock_guard<std::mutex> lock(locale_mutex);
  if (!recorded_locale) {
    platform::LocaleId id = platform::GetThreadLocale();
    if (id.primaryLanguage == 0) id = {0x09, 1};  // none given: English
    // Text in a code set other than the double-byte ones (UTF-8 under
    // ja_JP.UTF-8) is no Shift_JIS, GB2312, Big5 or EUC-KR text: the
    // charset of the other languages.
    if ((id.primaryLanguage == 0x04 || id.primaryLanguage == 0x11 || id.primaryLanguage == 0x12) &&
        !platform::DoubleByteCodeSet())
      id = {0x09, 1};
    recorded_locale = id;
  }
  return *recorded_locale;
}

using ByteSet = std::bitset<256>;

bool IsWhitespace(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

ByteSet TriggerSet(const std::string& extra) {
  ByteSet set;
  for (int c = 0; c < 32; ++c) set.set(c);
  for (int c = 127; c < 256; ++c) set.set(c);
  for (char c : extra) set.set(static_cast<unsigned char>(c));
  return set;
}

constexpr std::size_t kMaxEncodedWord = 75;

bool SameCharset(const std::string& charset, const char* name) {
  if (charset.size() != std::char_traits<char>::length(name)) return false;
  for (std::size_t i = 0; i < charset.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(charset[i])) != name[i]) return false;
  return true;
}

// ISO-2022-JP designations: ESC "(B" (ASCII) and ESC "(J" are one byte a
// character, ESC "$B" and ESC "$@" (JIS X 0208) two.
constexpr char kAsciiDesignation[] = "\x1b(B";
bool IsDesignation(const std::string& text, std::size_t i, std::size_t end) {
  if (i + 2 >= end || text[i] != '\x1b') return false;
  const char a = text[i + 1], b = text[i + 2];
  return (a == '(' && (b == 'B' || b == 'J')) || (a == '$' && (b == 'B' || b == '@'));
}

// One character of a run: where its bytes are, and for ISO-2022-JP the
// designation it is written under (where its escape sequence stands in the
// text; npos for ASCII).
struct Character {
  std::size_t begin, size;
  std::size_t designation;
};

// Reads text[begin, end) character by character in `charset`, so that no
// encoded word ends inside one. The double-byte charsets the locale may
// choose take a byte of 0x81 or more with the byte after it; ISO-2022-JP
// keeps the pairs of its two-byte mode together and skips the escape
// sequences, which each word writes anew; every other charset is one byte a
// character.
class CharacterReader {
 public:
  CharacterReader(const std::string& text, std::size_t begin, std::size_t end, const std::string& charset)
      : text_(text), pos_(begin), end_(end), jis_(SameCharset(charset, "ISO-2022-JP")),
        double_byte_(SameCharset(charset, "GB2312") || SameCharset(charset, "BIG5") || SameCharset(charset, "EUC-KR")) {
  }

  bool Next(Character& ch) {
    while (jis_ && IsDesignation(text_, pos_, end_)) {
      two_bytes_ = text_[pos_ + 1] == '$';
      designation_ = text_.compare(pos_, 3, kAsciiDesignation) == 0 ? std::string::npos : pos_;
      pos_ += 3;
    }
    if (pos_ >= end_) return false;
    std::size_t size = 1;
    if (pos_ + 1 < end_) {
      const unsigned char c = Byte(pos_), d = Byte(pos_ + 1);
      if (jis_ && two_bytes_ && c >= 0x21 && c <= 0x7E && d >= 0x21 && d <= 0x7E) size = 2;
      if (double_byte_ && c >= 0x81 && d >= 0x40) size = 2;
    }
    ch = {pos_, size, designation_};
    pos_ += size;
    return true;
  }

 private:
  unsigned char Byte(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }

  const std::string& text_;
  std::size_t pos_;
  const std::size_t end_;
  const bool jis_, double_byte_;
  bool two_bytes_ = false;
  std::size_t designation_ = std::string::npos;
};

// Emits the bytes text[begin, end) as one or more encoded words of at most
// 75 characters, each holding whole characters of `charset`. An ISO-2022-JP
// word starts in ASCII and returns to it before it ends (RFC 2047, 5), so
// each word decodes on its own.
void EmitRun(std::string& out, const std::string& text, std::size_t begin, std::size_t end, bool q,
             const ByteSet& escape, const std::string& prefix, const std::string& charset) {
  static const char hex[] = "0123456789ABCDEF";
  static const char* const base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Room for encoded text in one word, the delimiters taken off.
  const std::size_t room = kMaxEncodedWord > prefix.size() + 2 ? kMaxEncodedWord - prefix.size() - 2 : 0;
  auto qLength = [&](unsigned char c) -> std::size_t { return c != ' ' && escape.test(c) ? 3 : 1; };
  auto qLengthOf = [&](const std::string& bytes) {
    std::size_t n = 0;
    for (unsigned char c : bytes) n += qLength(c);
    return n;
  };
  const std::size_t closeCost = q ? qLengthOf(kAsciiDesignation) : 3;

  std::string word;                       // the raw bytes of the word being filled
  std::size_t wordQ = 0;                  // their Q length
  std::size_t state = std::string::npos;  // the designation in force (npos: ASCII)
  bool first = true;
  auto flush = [&]() {
    if (state != std::string::npos) word += kAsciiDesignation;
    if (!first) out += "?=\r\n\t";
    first = false;
    out += prefix;
    if (q) {
      for (unsigned char c : word) {
        if (c == ' ') {
          out += '_';
        } else if (escape.test(c)) {
          out += '=';
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
    } else {
      for (std::size_t i = 0; i < word.size(); i += 3) {
        const std::size_t left = word.size() - i;
        unsigned b1 = static_cast<unsigned char>(word[i]);
        unsigned b2 = left > 1 ? static_cast<unsigned char>(word[i + 1]) : 0;
        unsigned b3 = left > 2 ? static_cast<unsigned char>(word[i + 2]) : 0;
        out += base64[b1 >> 2];
        out += base64[((b1 & 3) << 4) | (b2 >> 4)];
        out += left > 1 ? base64[((b2 & 15) << 2) | (b3 >> 6)] : '=';
        out += left > 2 ? base64[b3 & 63] : '=';
      }
    }
    word.clear();
    wordQ = 0;
    state = std::string::npos;
  };
  CharacterReader reader(text, begin, end, charset);
  Character ch;
  while (reader.Next(ch)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string piece;
      if (ch.designation != state) {
        piece.assign(ch.designation == std::string::npos ? std::string(kAsciiDesignation)
                                                         : text.substr(ch.designation, 3));
      }
      piece.append(text, ch.begin, ch.size);
      const bool closes = ch.designation != std::string::npos;
      const std::size_t pieceQ = q ? qLengthOf(piece) : 0;
      const std::size_t bytes = word.size() + piece.size() + (closes ? 3 : 0);
      const std::size_t length = q ? wordQ + pieceQ + (closes ? closeCost : 0) : (bytes + 2) / 3 * 4;
      // A character that fits no word at all (a very long charset name)
      // still goes into one of its own.
      if (length > room && !word.empty() && attempt == 0) {
        flush();
        continue;
      }
      word += piece;
      wordQ += pieceQ;
      state = ch.designation;
      break;
    }
  }
  flush();
  out += "?=";
}

}  // namespace

int ClassifyLocale(platform::LocaleId locale) {
  switch (locale.primaryLanguage) {
    case 0x04: return locale.subLanguage == 0x02 ? 0 : 1;  // Chinese: PRC is simplified
    case 0x11: return 2;                                   // Japanese
    case 0x12: return 3;                                   // Korean
    default: return 4;
  }
}

int ClassifySystemLocale() { return ClassifyLocale(RecordedLocale()); }

void SetSystemLocaleForTesting(const platform::LocaleId* locale) {
  std::lock_guard<std::mutex> lock(locale_mutex);
  if (locale) recorded_locale = *locale;
  else recorded_locale.reset();
}

void ChooseHeaderCharset(TTransfer& transfer, char& headerEncoding, std::string& charset) {
  transfer = trBit8;
  headerEncoding = 'B';
  switch (ClassifySystemLocale()) {
    case 0: charset = "GB2312"; break;
    case 1: charset = "Big5"; break;
    case 2:
      charset = "ISO-2022-JP";
      transfer = trIso2022Jp;
      break;
    case 3: charset = "EUC-KR"; break;
    default:
      charset = "ISO-8859-1";
      headerEncoding = 'Q';
      break;
  }
}

std::string EncodeHeaderValue(const std::string& value, const std::string& extraChars, char headerEncoding,
                              TTransfer transfer, const std::string& charset) {
  const std::string text = transfer == trIso2022Jp ? ConvertToIso2022Jp(value) : value;
  if (headerEncoding == '8') return text;
  const ByteSet trigger = TriggerSet(extraChars);
  ByteSet escape = trigger;
  for (unsigned char c : {'=', '?', '_', ' '}) escape.set(c);
  const bool q = headerEncoding == 'Q' || headerEncoding == 'q';
  const std::string prefix = std::string("=?") + charset + "?" + headerEncoding + "?";

  std::string out;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  bool run_open = false;
  std::size_t run_start = 0;
  while (pos < n) {
    const std::size_t gap_start = pos;
    while (pos < n && IsWhitespace(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::size_t word_start = pos;
    bool needs = false;
    while (pos < n && !IsWhitespace(static_cast<unsigned char>(text[pos]))) {
      needs = needs || trigger.test(static_cast<unsigned char>(text[pos]));
      ++pos;
    }
    if (needs) {
      if (!run_open) {
        out.append(text, gap_start, word_start - gap_start);
        run_open = true;
        run_start = word_start;
      }
    } else {
      if (run_open) {
        EmitRun(out, text, run_start, gap_start, q, escape, prefix, charset);
        run_open = false;
      }
      out.append(text, gap_start, pos - gap_start);
    }
  }
  if (run_open) EmitRun(out, text, run_start, n, q, escape, prefix, charset);
  return out;
}

std::string EncodeAddressItem(const TIdEMailAddressItem& item, char headerEncoding, TTransfer transfer,
                              const std::string& charset) {
  const std::string& name = item.Name();
  if (name.empty()) return item.Address();
  bool plain = true;
  for (unsigned char c : name)
    if (c < 32 || c > 126) plain = false;
  std::string display;
  if (!plain) {
    display = EncodeHeaderValue(name, AddressSpecials, headerEncoding, transfer, charset);
  } else {
    display = "\"";
    for (char c : name) {
      if (c == '\\' || c == '"') display += '\\';
      display += c;
    }
    display += '"';
  }
  return display + " <" + item.Address() + ">";
}

std::string EncodeAddressList(const TIdEMailAddressList& list, char headerEncoding, TTransfer transfer,
                              const std::string& charset) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeAddressItem(*list.Items(i), headerEncoding, transfer, charset);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Shift_JIS to ISO-2022-JP

namespace {

// JIS X 0208 codes of the half-width katakana 161..223 (JIS X 0201), in order:
// the compatibility mapping to their full-width forms; 222 and 223 are the
// spacing voiced and semi-voiced marks.
constexpr std::uint16_t kHalfWidth[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  // 161..168
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  // 169..176
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  // 177..184
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  // 185..192
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // 193..200
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  // 201..208
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // 209..216
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,          // 217..223
};

// The letter combined with the voiced mark where JIS X 0208 has it, else 0.
constexpr std::uint16_t kVoiced[63] = {
    0,      0,      0,      0,      0,      0,      0,      0,       // 161..168
    0,      0,      0,      0,      0,      0,      0,      0,       // 169..176
    0,      0,      0x2574, 0,      0,      0x252C, 0x252E, 0x2530,  // 177..184
    0x2532, 0x2534, 0x2536, 0x2538, 0x253A, 0x253C, 0x253E, 0x2540,  // 185..192
    0x2542, 0x2545, 0x2547, 0x2549, 0,      0,      0,      0,       // 193..200
    0,      0x2550, 0x2553, 0x2556, 0x2559, 0x255C, 0,      0,       // 201..208
    0,      0,      0,      0,      0,      0,      0,      0,       // 209..216
    0,      0,      0,      0,      0,      0,      0,               // 217..223
};

enum LeadKind : std::uint8_t { kAscii, kDrop, kUserDefined, kKana, kRow };

struct LeadEntry {
  LeadKind kind;
  std::uint8_t row;  // JIS row base for kRow
};

constexpr std::array<LeadEntry, 256> MakeLeadTable() {
  std::array<LeadEntry, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 128) t[b] = {kAscii, 0};
    else if (b >= 129 && b <= 159) t[b] = {kRow, static_cast<std::uint8_t>(2 * (b - 129) + 33)};
    else if (b >= 224 && b <= 239) t[b] = {kRow, static_cast<std::uint8_t>(2 * (b - 224) + 95)};
    else if (b >= 161 && b <= 223) t[b] = {kKana, 0};
    else if (b >= 240 && b <= 252) t[b] = {kUserDefined, 0};
    else t[b] = {kDrop, 0};  // 128, 160, 253..255
  }
  return t;
}
constexpr std::array<LeadEntry, 256> kLead = MakeLeadTable();

// Row offset and second byte for a trail byte; valid false for 127 and
// anything outside 64..252.
struct TrailEntry {
  bool valid;
  std::uint8_t offset;
  std::uint8_t second;
};

constexpr std::array<TrailEntry, 256> MakeTrailTable() {
  std::array<TrailEntry, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 64 && b <= 126) t[b] = {true, 0, static_cast<std::uint8_t>(b - 31)};
    else if (b >= 128 && b <= 158) t[b] = {true, 0, static_cast<std::uint8_t>(b - 32)};
    else if (b >= 159 && b <= 252) t[b] = {true, 1, static_cast<std::uint8_t>(b - 126)};
    else t[b] = {false, 0, 0};
  }
  return t;
}
constexpr std::array<TrailEntry, 256> kTrail = MakeTrailTable();

}  // namespace

std::string ConvertToIso2022Jp(const std::string& text) {
  static const char kToJis[] = "\x1b$B";
  static const char kToAscii[] = "\x1b(B";
  std::string out;
  out.reserve(text.size() + 8);
  bool jis = false;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = byte(i);
    const LeadEntry lead = kLead[b];
    switch (lead.kind) {
      case kAscii:
        if (jis) {
          out.append(kToAscii, 3);
          jis = false;
        }
        out += static_cast<char>(b);
        ++i;
        break;
      case kRow: {
        if (i + 1 >= n) {  // a lead byte that ends the text
          ++i;
          break;
        }
        const TrailEntry trail = kTrail[byte(i + 1)];
        if (trail.valid) {
          if (!jis) {
            out.append(kToJis, 3);
            jis = true;
          }
          out += static_cast<char>(lead.row + trail.offset);
          out += static_cast<char>(trail.second);
        }
        i += 2;
        break;
      }
      case kKana: {
        if (!jis) {
          out.append(kToJis, 3);
          jis = true;
        }
        std::uint16_t code = kHalfWidth[b - 161];
        const std::uint16_t voiced = kVoiced[b - 161];
        ++i;
        if (i < n && byte(i) == 222 && voiced != 0) {
          code = voiced;
          ++i;
        } else if (i < n && byte(i) == 223 && voiced >= 0x2550 && voiced <= 0x255C) {
          code = static_cast<std::uint16_t>(voiced + 1);
          ++i;
        }
        out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
        break;
      }
      case kUserDefined:
        i += 2;  // the pair has no JIS code
        break;
      case kDrop: ++i; break;
    }
  }
  if (jis) out.append(kToAscii, 3);
  return out;
}
