// Header word encoding and the Shift_JIS to ISO-2022-JP conversion, read
// back with Python's email.header and its iso2022_jp codec.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "coders/header_coder.h"
#include "message/email_address.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

const std::string kEsc = "\x1b";

std::string Q(const std::string& v, const std::string& extra = "") {
  return EncodeHeaderValue(v, extra, 'Q', trBit8, "ISO-8859-1");
}

// The encoded words of `header` (split at CR LF TAB), each checked for length.
std::vector<std::string> Words(const std::string& header) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    std::size_t end = header.find("\r\n\t", start);
    words.push_back(header.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 3;
  }
  return words;
}

struct LocaleGuard {
  explicit LocaleGuard(platform::LocaleId id) { SetSystemLocaleForTesting(&id); }
  ~LocaleGuard() { SetSystemLocaleForTesting(nullptr); }
};

}  // namespace

TEST(HeaderCoder, WorkedExamples) {
  EXPECT_EQ(Q("Cena: 100 z\xb3otych"), "Cena: 100 =?ISO-8859-1?Q?z=B3otych?=");
  EXPECT_EQ(Q("Caf\xe9 cr\xe8me"), "=?ISO-8859-1?Q?Caf=E9_cr=E8me?=");
  EXPECT_EQ(EncodeHeaderValue("\xc4\xe3\xba\xc3", "", 'B', trBit8, "GB2312"), "=?GB2312?B?xOO6ww==?=");
}

TEST(HeaderCoder, PlainWordsAndWhitespace) {
  for (char letter : {'B', 'Q', '8', 'x'}) {
    EXPECT_EQ(EncodeHeaderValue("plain ASCII words", "", letter, trBit8, "X"), "plain ASCII words");
    EXPECT_EQ(EncodeHeaderValue("", "", letter, trBit8, "X"), "");
  }
  // Leading and trailing whitespace stays outside the encoded word; plain
  // words between encoded ones join the run.
  EXPECT_EQ(Q("  \xe9  "), "  =?ISO-8859-1?Q?=E9?=  ");
  EXPECT_EQ(Q("a \xe9 b \xe9\tc"), "a =?ISO-8859-1?Q?=E9?= b =?ISO-8859-1?Q?=E9?=\tc");
  EXPECT_EQ(Q("\xe9 \xe9"), "=?ISO-8859-1?Q?=E9_=E9?=");
  EXPECT_EQ(Q("\xe9\t\xe9 x"), "=?ISO-8859-1?Q?=E9=09=E9?= x");
  // "=", "?" and "_" never force encoding, but are escaped inside a Q word.
  EXPECT_EQ(Q("a=b? c_d"), "a=b? c_d");
  EXPECT_EQ(Q("=?_\xe9"), "=?ISO-8859-1?Q?=3D=3F=5F=E9?=");
  // Extra characters force encoding and are escaped.
  EXPECT_EQ(Q("a,b c", ","), "=?ISO-8859-1?Q?a=2Cb?= c");
  // "q" selects the Q rules and is written as given; "8" returns the text.
  EXPECT_EQ(EncodeHeaderValue("\xe9", "", 'q', trBit8, "X"), "=?X?q?=E9?=");
  EXPECT_EQ(EncodeHeaderValue("\xe9 x", "", '8', trBit8, "X"), "\xe9 x");
  EXPECT_EQ(EncodeHeaderValue("\xe9", "", 'Z', trBit8, "X"), "=?X?Z?6Q==?=");
}

TEST(HeaderCoder, LongRunsAreCutIntoWordsOfAtMost75) {
  std::string value(100, '\xe9');
  std::vector<std::string> q = Words(Q(value));
  ASSERT_GT(q.size(), 1u);
  // Prefix (15) + 58 characters of encoded text (19 escapes = 57) + suffix.
  EXPECT_EQ(
      q[0], "=?ISO-8859-1?Q?" + std::string() + [] {
        std::string s;
        for (int i = 0; i < 19; ++i) s += "=E9";
        return s;
      }() + "?=");
  std::string letters(100, 'a');
  letters[0] = '\xe9';
  std::vector<std::string> q2 = Words(Q(letters));
  EXPECT_EQ(q2[0].size(), 75u);  // 15 + 58 + 2
  for (const auto& w : q2) EXPECT_LE(w.size(), 75u);
  std::vector<std::string> b = Words(EncodeHeaderValue(std::string(200, '\xb1'), "", 'B', trBit8, "ISO-8859-2"));
  for (const auto& w : b) {
    EXPECT_LE(w.size(), 75u);
    EXPECT_EQ((w.size() - 17) % 4, 0u);  // whole groups
  }
  EXPECT_EQ(b[0].size(), 15u + 56u + 2u);  // 14 groups: 15 + 56 + 2 + 4 > 75
}

TEST(HeaderCoder, AddressItemsAndLists) {
  TIdEMailAddressList list;
  TIdEMailAddressItem* a = list.Add();
  a->SetAddress("a@b.c");
  EXPECT_EQ(EncodeAddressItem(*a, 'Q', trBit8, "ISO-8859-1"), "a@b.c");
  a->SetName("Ann Lee");
  EXPECT_EQ(EncodeAddressItem(*a, 'Q', trBit8, "ISO-8859-1"), "\"Ann Lee\" <a@b.c>");
  TIdEMailAddressItem* b = list.Add();
  b->SetAddress("d@e.f");
  b->SetName("Say \"hi\" \\o/, Doe");
  EXPECT_EQ(EncodeAddressItem(*b, 'Q', trBit8, "ISO-8859-1"), "\"Say \\\"hi\\\" \\\\o/, Doe\" <d@e.f>");
  // Non-ASCII name: the words holding specials are encoded too.
  TIdEMailAddressItem* c = list.Add();
  c->SetAddress("g@h.i");
  c->SetName("Kowalski, Pawe\xb3 Jan");
  EXPECT_EQ(EncodeAddressItem(*c, 'Q', trBit8, "ISO-8859-2"), "=?ISO-8859-2?Q?Kowalski=2C_Pawe=B3?= Jan <g@h.i>");
  EXPECT_EQ(EncodeAddressList(list, 'Q', trBit8, "ISO-8859-1"),
            "\"Ann Lee\" <a@b.c>, \"Say \\\"hi\\\" \\\\o/, Doe\" <d@e.f>, "
            "=?ISO-8859-1?Q?Kowalski=2C_Pawe=B3?= Jan <g@h.i>");
  TIdEMailAddressList empty;
  EXPECT_EQ(EncodeAddressList(empty, 'Q', trBit8, "X"), "");
}

TEST(HeaderCoder, LocaleClassesAndDefaults) {
  struct Case {
    int primary, sub, klass;
    const char* charset;
    char letter;
    TTransfer transfer;
  } cases[] = {
      {0x04, 0x02, 0, "GB2312", 'B', trBit8},  // Chinese (PRC)
      {0x04, 0x01, 1, "Big5", 'B', trBit8},    // Chinese (Taiwan)
      {0x04, 0x03, 1, "Big5", 'B', trBit8},    // Chinese (Hong Kong)
      {0x11, 0x01, 2, "ISO-2022-JP", 'B', trIso2022Jp},
      {0x12, 0x01, 3, "EUC-KR", 'B', trBit8},
      {0x15, 0x01, 4, "ISO-8859-1", 'Q', trBit8},  // Polish
      {0x09, 0x01, 4, "ISO-8859-1", 'Q', trBit8},  // English
  };
  for (const Case& c : cases) {
    LocaleGuard guard({c.primary, c.sub});
    EXPECT_EQ(ClassifySystemLocale(), c.klass) << c.primary << "/" << c.sub;
    TTransfer transfer = trIso2022Jp;
    char letter = '?';
    std::string charset;
    ChooseHeaderCharset(transfer, letter, charset);
    EXPECT_EQ(charset, c.charset);
    EXPECT_EQ(letter, c.letter);
    EXPECT_EQ(transfer, c.transfer);
  }
}

// Run again by CTest under ja_JP.UTF-8 and zh_TW.UTF-8: the language is East
// Asian but the text is UTF-8, which is neither Shift_JIS (to be converted
// to ISO-2022-JP) nor Big5. The charset is that of the other languages, and
// the bytes stay as they are.
TEST(HeaderCoder, TheCodeSetNotTheLanguageChoosesTheCharset) {
  const char* all = std::getenv("LC_ALL");
  if (all == nullptr || std::string(all).find("UTF-8") == std::string::npos)
    GTEST_SKIP() << "run under an East Asian UTF-8 locale";
  SetSystemLocaleForTesting(nullptr);  // the locale of the environment
  TTransfer transfer = trBit8;
  char letter = '?';
  std::string charset;
  ChooseHeaderCharset(transfer, letter, charset);
  EXPECT_EQ(charset, "ISO-8859-1");
  EXPECT_EQ(letter, 'Q');
  EXPECT_EQ(transfer, trBit8);
  const std::string text = "\xe6\x97\xa5\xe6\x9c\xac";  // "日本"
  EXPECT_EQ(EncodeHeaderValue(text, "", letter, transfer, charset), "=?ISO-8859-1?Q?=E6=97=A5=E6=9C=AC?=");
}

TEST(HeaderCoder, Iso2022JpConversionRules) {
  // ha + semi-voiced mark.
  EXPECT_EQ(ConvertToIso2022Jp("\xca\xdf"), kEsc + "$B\x25\x51" + kEsc + "(B");
  // ka + voiced mark, u + voiced mark, a + voiced mark (no such letter: two codes).
  EXPECT_EQ(ConvertToIso2022Jp("\xb6\xde"), kEsc + "$B\x25\x2c" + kEsc + "(B");
  EXPECT_EQ(ConvertToIso2022Jp("\xb3\xde"), kEsc + "$B\x25\x74" + kEsc + "(B");
  EXPECT_EQ(ConvertToIso2022Jp("\xb1\xde"), kEsc + "$B\x25\x22\x21\x2b" + kEsc + "(B");
  // A double-byte character between ASCII: switches there and back.
  EXPECT_EQ(ConvertToIso2022Jp("a\x88\x9f"
                               "b"),
            "a" + kEsc + "$B\x30\x21" + kEsc + "(Bb");
  // A lead byte at the end, or before an invalid trail byte, disappears.
  EXPECT_EQ(ConvertToIso2022Jp("ab\x88"), "ab");
  EXPECT_EQ(ConvertToIso2022Jp("a\x88\x7f"
                               "b"),
            "ab");
  // User-defined lead bytes drop their pair; 128, 160, 253..255 drop alone.
  EXPECT_EQ(ConvertToIso2022Jp("a\xf0\x40"
                               "b\x80\xa0\xfd\xfe\xff"
                               "c"),
            "abc");
  EXPECT_EQ(ConvertToIso2022Jp(""), "");
  // JIS mode at the end is always closed.
  std::string out = ConvertToIso2022Jp("\x82\xa0");
  EXPECT_EQ(out.substr(out.size() - 3), kEsc + "(B");
}

TEST(HeaderCoder, Iso2022JpAgainstPythonCodecs) {
  // Every JIS X 0208 character of Shift_JIS, then every half-width katakana
  // alone and followed by each sound mark: Python's shift_jis and iso2022_jp
  // codecs must agree with the conversion (half-width letters compared with
  // their full-width forms).
  std::string script = R"(
import sys, unicodedata
full = bytearray()
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0)):
    for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        pair = bytes([lead, trail])
        try:
            pair.decode('shift_jis')
        except UnicodeDecodeError:
            continue
        full += pair
        full += b'a' if len(full) % 7 == 0 else b''
sys.stdout.buffer.write(bytes(full))
)";
  std::string sjis = PeerProcess::RunPython(script);
  ASSERT_GT(sjis.size(), 12000u);
  std::string converted = ConvertToIso2022Jp(sjis);
  std::string sep("\0SEP\0", 5);
  std::string kana;
  for (int k = 161; k <= 223; ++k) {
    std::string one(1, static_cast<char>(k));
    kana += one + sep + ConvertToIso2022Jp(one) + sep;
    for (int mark : {222, 223}) {
      std::string two = one + static_cast<char>(mark);
      kana += two + sep + ConvertToIso2022Jp(two) + sep;
    }
  }
  std::string check = R"(
import sys, unicodedata
data = sys.stdin.buffer.read().split(b'\0SEP\0')
sjis, ours = data[0], data[1]
ok_full = sjis.decode('shift_jis') == ours.decode('iso2022_jp')
spacing = {'\u3099': '\u309b', '\u309a': '\u309c'}
bad = []
rest = data[2:]
for i in range(0, len(rest) - 1, 2):
    src = rest[i].decode('shift_jis')
    got = rest[i + 1].decode('iso2022_jp')
    combined = unicodedata.normalize('NFKC', src)
    if len(src) == 2 and len(combined) == 1:
        try:
            combined.encode('iso2022_jp')
            want = combined
        except UnicodeEncodeError:
            want = None
        if src[1] == '\uff9f' and combined not in 'パピプペポ':
            want = None
    else:
        want = None
    if want is None:
        want = ''.join(spacing.get(c, c) for c in unicodedata.normalize('NFKC', src[0]))
        if len(src) == 2:
            want += spacing[unicodedata.normalize('NFKC', src[1])]
    if got != want:
        bad.append(repr(src) + '->' + repr(got) + ' want ' + repr(want))
print(ok_full, bad)
)";
  EXPECT_EQ(PeerProcess::RunPython(check, sjis + sep + converted + sep + kana), "True []\n");
}

TEST(HeaderCoder, EncodedWordsReadBackWithPython) {
  // Each case: charset, letter, transfer, the value, and the value's text in
  // a charset Python knows (for the check).
  struct Case {
    std::string charset;
    char letter;
    TTransfer transfer;
    std::string value;
    std::string python_codec;
  } cases[] = {
      {"ISO-8859-2", 'Q', trBit8, "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1", "iso-8859-2"},
      {"ISO-8859-2", 'B', trBit8, "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1", "iso-8859-2"},
      {"ISO-8859-2", 'Q', trBit8,
       "Pchn\xb1\xe6 w t\xea \xb3\xf3"
       "d\xbc je\xbf"
       "a lub o\xb6m skrzy\xf1 fig = ? _ "
       "Pchn\xb1\xe6 w t\xea \xb3\xf3"
       "d\xbc je\xbf"
       "a lub o\xb6m skrzy\xf1 fig",
       "iso-8859-2"},
      {"ISO-8859-2", 'B', trBit8, std::string(150, '\xb1') + " plain " + std::string(31, '\xbf'), "iso-8859-2"},
      {"ISO-8859-1", 'Q', trBit8, "  lead and trail \xe9  ", "iso-8859-1"},
      {"ISO-2022-JP", 'B', trIso2022Jp, "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67",
       "shift_jis"},
      {"ISO-2022-JP", 'B', trIso2022Jp,
       "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67 abc "
       "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x93\xfa\x96\x7b\x8c\xea\x82\xcc"
       "\x83\x65\x83\x4c\x83\x58\x83\x67\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67",
       "shift_jis"},
      {"GB2312", 'B', trBit8, "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7", "gb2312"},
  };
  std::string sep("\0SEP\0", 5);
  std::string payload;
  for (const Case& c : cases)
    payload += c.python_codec + sep + c.value + sep +
               "Subject: " + EncodeHeaderValue(c.value, "", c.letter, c.transfer, c.charset) + sep;
  std::string script = R"(
import sys
from email.header import decode_header, make_header
data = sys.stdin.buffer.read().split(b'\0SEP\0')
out = []
for i in range(0, len(data) - 2, 3):
    codec, value, header = data[i].decode(), data[i + 1], data[i + 2].decode('ascii')
    body = header[len('Subject: '):].replace('\r\n', '')
    got = str(make_header(decode_header(body)))
    want = value.decode(codec)
    # decode_header drops the white space between words; compare the words.
    out.append('1' if got.split() == want.split() else '0:' + repr(got) + '|' + repr(want))
print(' '.join(out))
)";
  EXPECT_EQ(PeerProcess::RunPython(script, payload), "1 1 1 1 1 1 1 1\n");
}

// Each encoded word holds whole characters and, in ISO-2022-JP, opens and
// closes its own shift state (RFC 2047, 5), so it decodes on its own: a
// strict reader decodes word by word. Runs longer than one word, with the
// cut falling inside a character before (EUC-KR cut 45 + 11 bytes, words of
// ISO-2022-JP starting in the two-byte mode without its escape).
TEST(HeaderCoder, EachEncodedWordDecodesOnItsOwn) {
  const std::string korean =  // 28 syllables, 56 bytes
      "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4\xb9\xdd\xb0\xa9\xbd\xc0\xb4\xcf\xb4\xd9\xb4\xeb\xc7\xd1\xb9\xce"
      "\xb1\xb9\xbc\xad\xbf\xef\xc6\xaf\xba\xb0\xbd\xc3\xc1\xbe\xb7\xce\xb1\xb8\xbc\xbc\xc1\xbe\xb4\xeb\xb7\xce"
      "\xb8\xb8\xbc\xbc";
  const std::string chinese =  // 19 characters
      "\xd6\xd0\xbb\xaa\xc8\xcb\xc3\xf1\xb9\xb2\xba\xcd\xb9\xfa\xb1\xb1\xbe\xa9\xca\xd0\xb3\xaf\xd1\xf4\xc7\xf8"
      "\xbd\xa8\xb9\xfa\xc3\xc5\xcd\xe2\xb4\xf3\xbd\xd6";
  const std::string big5 =  // 15 characters, trail bytes in ASCII ("x", "W", "_", "H", "O")
      "\xa5\x78\xc6\x57\xa5\x78\xa5\x5f\xa5\xab\xab\x48\xb8\x71\xb0\xcf\xa5\xab\xa9\xb2\xb8\xf4\xa4\x40\xb8\xb9"
      "\xbb\x4f\xa5\x5f";
  const std::string japanese =  // Shift_JIS, 8 characters
      "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67";
  struct Case {
    std::string charset;
    char letter;
    TTransfer transfer;
    std::string value;
    std::string python_codec;  // of the value
  } cases[] = {
      {"EUC-KR", 'B', trBit8, korean, "euc-kr"},
      {"EUC-KR", 'B', trBit8, "a" + korean + korean, "euc-kr"},
      {"EUC-KR", 'Q', trBit8, "a" + korean, "euc-kr"},
      {"GB2312", 'B', trBit8, "ab" + chinese + chinese, "gb2312"},
      {"GB2312", 'Q', trBit8, "a" + chinese, "gb2312"},
      {"Big5", 'B', trBit8, "a" + big5 + big5 + big5, "big5"},
      {"Big5", 'Q', trBit8, big5 + "a" + big5, "big5"},
      {"ISO-2022-JP", 'B', trIso2022Jp, japanese + japanese + japanese + "abc" + japanese, "shift_jis"},
      {"ISO-2022-JP", 'Q', trIso2022Jp, "a" + japanese + japanese + japanese, "shift_jis"},
      // Half-width katakana become full-width two-byte characters too.
      {"ISO-2022-JP", 'B', trIso2022Jp, std::string(40, '\xb1') + "x" + std::string(40, '\xca'), "shift_jis"},
  };
  std::string sep("\0SEP\0", 5);
  std::string payload;
  for (const Case& c : cases) {
    const std::string header = EncodeHeaderValue(c.value, "", c.letter, c.transfer, c.charset);
    EXPECT_GT(Words(header).size(), 1u) << header;  // the case is about the cuts
    payload += c.python_codec + sep + c.value + sep + header + sep;
  }
  std::string script = R"(
import base64, binascii, re, sys, unicodedata
data = sys.stdin.buffer.read().split(b'\0SEP\0')
out = []
for i in range(0, len(data) - 2, 3):
    codec, value, header = data[i].decode(), data[i + 1], data[i + 2].decode('ascii')
    text, problems = '', []
    for word in header.split('\r\n\t'):
        m = re.fullmatch(r'=\?([^?]+)\?([BQ])\?([^?]*)\?=', word)
        if not m or len(word) > 75:
            problems.append('not one word: ' + word)
            continue
        raw = base64.b64decode(m.group(3)) if m.group(2) == 'B' else binascii.a2b_qp(m.group(3), header=True)
        if m.group(1) == 'ISO-2022-JP' and raw.startswith(b'\x1b(B'):
            problems.append('opens with a needless escape: ' + word)
        if m.group(1) == 'ISO-2022-JP' and b'\x1b$' in raw and not raw.endswith(b'\x1b(B'):
            problems.append('ends in the two-byte mode: ' + word)
        try:
            text += raw.decode(m.group(1).lower(), 'strict')
        except UnicodeDecodeError as e:
            problems.append(str(e))
    # Shift_JIS half-width katakana come back full-width.
    want = unicodedata.normalize('NFKC', value.decode(codec))
    if unicodedata.normalize('NFKC', text) != want:
        problems.append(repr(text) + ' != ' + repr(want))
    out.append('1' if not problems else '0:' + '; '.join(problems))
print(' '.join(out))
)";
  EXPECT_EQ(PeerProcess::RunPython(script, payload), "1 1 1 1 1 1 1 1 1 1\n");
}
