// The message and the header lines it builds, with a pinned clock and time
// zone; the headers are read back with Python's email package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "coders/date_text.h"
#include "coders/header_coder.h"
#include "framework/sysutils.h"
#include "message/message.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

using Lines = std::vector<std::string>;

// Whole header blocks are compared in many tests, so the date must be a constant; it holds only
// while the fixture's clock and zone are in force.
const char* const kDate = "Date: Mon, 14 Dec 2026 09:11:23 +0100";

// Pins the clock to 14 December 2026 09:11:23, the zone to one hour east of
// UTC without daylight saving, and the locale to English.
class MessageTest : public ::testing::Test {
 protected:
  // The bias is in minutes and negative to the east, so -60 is printed as +0100. The locale
  // matters as well: it decides the charset used for encoded words when no handler changes it.
  void SetUp() override {
    platform::TimeZoneInformation cet{-60, 0};
    SetTimeZoneForTesting(&cet);
    SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(9, 11, 23, 0); });
    platform::LocaleId english{0x09, 1};
    SetSystemLocaleForTesting(&english);
  }
  // These overrides are global, so they must be taken back even when a test fails half way. Tests
  // that switch the zone or the locale themselves rely on this and do not restore anything.
  void TearDown() override {
    SetClockForTesting(nullptr);
    SetSystemLocaleForTesting(nullptr);
    SetTimeZoneForTesting(nullptr);
  }
  // Returns the block line by line, so that comparisons also cover header order and folding, which
  // ValueOf would hide.
  static Lines Build(TIdMessage& m) { return m.BuildHeaders()->ToVector(); }
};

// Ends each line with CR LF but adds no empty line after the last one. The Python scripts append
// it themselves, since the parser needs it to see the end of the headers.
std::string Joined(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

// The body is set but must not show up among the headers. The lines come in the order in which the
// build writes them, not the order of the setters: Sender was set second and stands fourth.
TEST_F(MessageTest, TheApplicationsFiveLines) {
  TIdMessage m;
  m.From()->SetAddress("quotes@example.com");
  m.Sender()->SetAddress("quotes@example.com");
  m.Recipients()->Add()->SetAddress("48600111222@sms.example.net");
  m.Body()->Add("_WIG20_2345,67_+1,2%");
  m.SetSubject("ZOZ20ID");
  Lines lines = Build(m);
  EXPECT_EQ(lines, (Lines{"From: quotes@example.com", "Subject: ZOZ20ID", "To: 48600111222@sms.example.net",
                          "Sender: quotes@example.com", kDate}));
  // An empty line and a dummy body complete the message before parsing. The date is parsed and
  // printed again in ISO form, so a wrong offset would show and not only a wrong clock time.
  std::string script = R"(
import sys, email
from email import policy
from email.utils import getaddresses, parsedate_to_datetime
msg = email.message_from_bytes(sys.stdin.buffer.read() + b'\r\nbody\r\n', policy=policy.compat32)
print(list(msg.keys()))
print(getaddresses(msg.get_all('From')), getaddresses(msg.get_all('To')), msg['Subject'])
print(parsedate_to_datetime(msg['Date']).isoformat())
)";
  EXPECT_EQ(PeerProcess::RunPython(script, Joined(lines)),
            "['From', 'Subject', 'To', 'Sender', 'Date']\n"
            "[('', 'quotes@example.com')] [('', '48600111222@sms.example.net')] ZOZ20ID\n"
            "2026-12-14T09:11:23+01:00\n");
  // Recipients emptied and Clear, as the application does after sending:
  // only the date is left.
  m.Recipients()->Clear();
  m.Clear();
  EXPECT_EQ(Build(m), Lines{kDate});
}

// The build starts from the raw headers and replaces values in place: "Subject: new" takes the
// slot of the old subject, whose continuation line goes with it. Headers not present yet are
// appended. Extra headers come last and are added as they are, so "Subject: extra" becomes a
// second Subject. Bcc addresses never reach the output. The name "Ann" is quoted here, although
// the item's own text form would leave it bare.
TEST_F(MessageTest, HeaderOrderWithRawAndExtraHeaders) {
  TIdMessage m;
  m.RawHeaders()->Add("X-Foo: 1");
  m.RawHeaders()->Add("Subject: old");
  m.RawHeaders()->Add(" old continuation");
  m.RawHeaders()->Add("X-Bar: 2");
  m.ExtraHeaders()->Add("Subject: extra");
  m.ExtraHeaders()->Add("X-Mailer: test");
  m.From()->SetAddress("a@b.c");
  m.From()->SetName("Ann");
  m.Recipients()->Add()->SetAddress("d@e.f");
  m.Recipients()->Add()->SetAddress("g@h.i");
  m.CCList()->Add()->SetAddress("cc@x.y");
  m.BccList()->Add()->SetAddress("hidden@x.y");
  m.SetSubject("new");
  m.NewsGroups()->Add("a.b");
  m.NewsGroups()->Add("c d");
  m.SetContentTransferEncoding("7bit");
  m.Sender()->SetAddress("s@b.c");
  m.ReplyTo()->Add()->SetAddress("r@b.c");
  m.SetOrganization("Org");
  m.ReceiptRecipient()->SetAddress("n@b.c");
  m.SetReferences("<x@y>");
  m.SetPriority(mpHighest);
  EXPECT_EQ(Build(m),
            (Lines{"X-Foo: 1", "Subject: new", "X-Bar: 2", "From: \"Ann\" <a@b.c>", "To: d@e.f, g@h.i", "Cc: cc@x.y",
                   "Newsgroups: a.b,\"c d\"", "Content-Transfer-Encoding: 7bit", "Sender: s@b.c", "Reply-To: r@b.c",
                   "Organization: Org", "Disposition-Notification-To: n@b.c", "References: <x@y>", kDate,
                   "X-Priority: 1", "Subject: extra", "X-Mailer: test"}));
  // The raw lines themselves are untouched.
  EXPECT_EQ(m.RawHeaders()->Count(), 4);
}

TEST_F(MessageTest, PriorityValues) {
  struct Case {
    TIdMessagePriority priority;
    const char* value;
  } cases[] = {{mpHighest, "1"}, {mpHigh, "2"}, {mpNormal, ""}, {mpLow, "4"}, {mpLowest, "5"}};
  // Normal priority writes no header at all; ValueOf returns the empty string for a missing name.
  for (const Case& c : cases) {
    TIdMessage m;
    m.SetPriority(c.priority);
    EXPECT_EQ(m.BuildHeaders()->ValueOf("X-Priority"), c.value);
  }
}

// Groups are joined by commas. One that is empty or holds a blank, comma, quote or control
// character is put in quotes, with inner quotes doubled. A list with one empty entry gives a pair
// of quotes and so stays distinct from an empty list.
TEST_F(MessageTest, NewsGroupsValue) {
  TStringList g;
  EXPECT_EQ(NewsGroupsValue(g), "");
  g.Add("");
  EXPECT_EQ(NewsGroupsValue(g), "\"\"");
  g.Clear();
  g.Add("say \"hi\"");
  g.Add("x,y");
  g.Add(std::string("tab\there"));
  g.Add("plain");
  EXPECT_EQ(NewsGroupsValue(g), "\"say \"\"hi\"\"\",\"x,y\",\"tab\there\",plain");
}

TEST_F(MessageTest, UuencodedMessages) {
  TIdMessage m;
  m.SetEncoding(meUU);
  EXPECT_EQ(m.AttachmentEncoding(), "UUE");
  // Create puts the part into the list it is given, so the returned pointer can be ignored.
  TIdText::Create(m.PartList());
  try {
    // A text part is not allowed with UU encoding, and the error comes only now, at build time,
    // not when the part is added.
    m.BuildHeaders();
    ADD_FAILURE() << "no exception";
  } catch (const EIdMessageException& e) {
    EXPECT_EQ(e.Message(), "Invalid Encoding. UU only allows Body and Attachments");
  }
  // Removes the text part too; otherwise the build further down would raise the same error.
  m.Clear();
  EXPECT_EQ(m.Encoding(), meUU);  // Clear keeps the encoding
  TIdAttachment::Create(m.PartList(), "/tmp/file.bin");
  m.SetContentType("text/plain");
  m.SetContentTransferEncoding("7bit");
  m.SetCharSet("iso-8859-2");
  EXPECT_EQ(Build(m), Lines{kDate});  // no MIME header at all
  m.SetEncoding(meMIME);
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
}

// The parts decide the type and override the "text/plain" set by the caller. One text part gives
// alternative, a further plain attachment gives mixed, and an attachment with a Content-ID gives
// related, which wins although the plain attachment is still there.
TEST_F(MessageTest, MultipartTypesAndMimeVersion) {
  TIdMessage m;
  m.SetContentType("text/plain");
  EXPECT_EQ(Build(m), (Lines{"Content-Type: text/plain", kDate}));  // no parts: no MIME-Version
  TIdText::Create(m.PartList());
  EXPECT_EQ(Build(m), (Lines{"Content-Type: multipart/alternative; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\"",
                             "MIME-Version: 1.0", kDate}));
  TIdAttachment::Create(m.PartList(), "/tmp/a.bin");
  EXPECT_EQ(Build(m)[0], "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\"");
  TIdAttachment* related = TIdAttachment::Create(m.PartList(), "/tmp/b.png");
  related->ExtraHeaders()->Add("Content-ID: <img1>");
  Lines lines = Build(m);
  // The related form has a boundary of its own and names the inner type. The line stays in one
  // piece beyond 78 columns because the limit falls inside the last quoted string.
  EXPECT_EQ(lines[0],
            "Content-Type: multipart/related; type=\"multipart/alternative\"; "
            "boundary=\"=_NextPart_2relrfksadvnqvupaw3nerasdf\"");
  EXPECT_EQ(lines[1], "MIME-Version: 1.0");
  EXPECT_EQ(m.PartList()->NumRelatedParts(), 1);
}

// Building twice must give the same headers: the charset parameter that a
// build stores into ContentType is not appended a second time.
TEST_F(MessageTest, CharSetParameterIsAddedOnce) {
  // BuildHeaders is not read-only here: it writes the charset parameter back into ContentType, so
  // a later build has to recognise its own addition.
  TIdMessage m;
  m.SetContentType("text/plain");
  m.SetCharSet("iso-8859-2");
  Lines first = Build(m);
  EXPECT_EQ(first, (Lines{"Content-Type: text/plain;", "\tcharset=\"iso-8859-2\"", kDate}));
  EXPECT_EQ(m.ContentType(), "text/plain;\r\n\tcharset=\"iso-8859-2\"");
  // The stored CR LF and tab split the header into two lines; ValueOf joins them again with a
  // single blank.
  EXPECT_EQ(m.BuildHeaders()->ValueOf("Content-Type"), "text/plain; charset=\"iso-8859-2\"");
  EXPECT_EQ(Build(m), first);
  EXPECT_EQ(m.ContentType(), "text/plain;\r\n\tcharset=\"iso-8859-2\"");
  // A changed charset replaces the stored parameter.
  m.SetCharSet("utf-8");
  EXPECT_EQ(Build(m)[1], "\tcharset=\"utf-8\"");
  // A content type set by the caller since is taken as it is.
  m.SetContentType("text/html");
  EXPECT_EQ(Build(m), (Lines{"Content-Type: text/html;", "\tcharset=\"utf-8\"", kDate}));
  // Without a content type the parameter stands alone, also on a second build.
  TIdMessage bare;
  bare.SetCharSet("iso-8859-2");
  EXPECT_EQ(Build(bare), (Lines{"Content-Type: charset=\"iso-8859-2\"", kDate}));
  EXPECT_EQ(Build(bare), (Lines{"Content-Type: charset=\"iso-8859-2\"", kDate}));
  // A multipart message gets the parameter once per build as well.
  TIdText::Create(bare.PartList());
  // With parts, the parameter follows the boundary on the same line, without the line break used
  // for a single-part type.
  Lines multi = Build(bare);
  EXPECT_EQ(multi, Build(bare));
  EXPECT_EQ(bare.BuildHeaders()->ValueOf("Content-Type"),
            "multipart/alternative; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\"; charset=\"iso-8859-2\"");
}

// UseNowForDate is tied to the date: a Date of 0 means the current time. Setting a real date turns
// it off.
TEST_F(MessageTest, DateAndUseNowForDate) {
  TIdMessage m;
  EXPECT_TRUE(m.UseNowForDate());
  m.SetUseNowForDate(false);
  EXPECT_TRUE(m.UseNowForDate());  // Date is still 0
  m.SetDate(EncodeDate(2026, 1, 4));
  EXPECT_FALSE(m.UseNowForDate());
  EXPECT_EQ(m.BuildHeaders()->ValueOf("Date"), "Sun, 4 Jan 2026 00:00:00 +0100");
  // Passing false resets Date to 0, so the explicit date is lost and the clock is used again.
  m.SetUseNowForDate(false);
  EXPECT_EQ(m.Date(), 0);
  EXPECT_EQ(m.BuildHeaders()->ValueOf("Date"), "Mon, 14 Dec 2026 09:11:23 +0100");
  platform::TimeZoneInformation utc{0, 0};
  // The zone is read at each build, so the same clock time now carries another offset.
  SetTimeZoneForTesting(&utc);
  EXPECT_EQ(m.BuildHeaders()->ValueOf("Date"), "Mon, 14 Dec 2026 09:11:23 +0000");  // never "GMT"
}

TEST_F(MessageTest, PropertiesAndClear) {
  TIdMessage m;
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
  EXPECT_EQ(m.Encoding(), meMIME);
  EXPECT_EQ(m.Priority(), mpNormal);
  try {
    // An unknown encoder name raises and leaves the former setting in place, as the check after
    // the catch shows.
    m.SetAttachmentEncoding("BinHex");
    ADD_FAILURE();
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Message encoder not found: BinHex");
  }
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
  m.SetAttachmentEncoding("xxe");
  m.SetNoEncode(true);
  m.SetNoDecode(true);
  bool fired = false;
  // The handler changes none of its arguments; it only records that it ran.
  m.OnInitializeISO = [&](TTransfer&, char&, std::string&) { fired = true; };
  // Fields are filled with non-default values first, since the checks after Clear would prove
  // nothing on an untouched message.
  m.From()->SetText("A <a@b.c>");
  m.Sender()->SetText("S <s@b.c>");
  m.ReceiptRecipient()->SetText("r@b.c");
  m.Recipients()->Add()->SetAddress("t@b.c");
  m.CCList()->Add()->SetAddress("c@b.c");
  m.BccList()->Add()->SetAddress("h@b.c");
  m.ReplyTo()->Add()->SetAddress("y@b.c");
  m.SetSubject("s");
  m.SetOrganization("o");
  m.SetReferences("<r>");
  m.SetContentType("text/plain");
  m.SetCharSet("x");
  m.SetContentTransferEncoding("7bit");
  m.SetContentDisposition("inline");
  m.SetDate(1000);
  m.SetPriority(mpLow);
  m.NewsGroups()->Add("n");
  m.RawHeaders()->Add("X: 1");
  m.ExtraHeaders()->Add("Y: 2");
  m.BoundaryStack()->Push("b");
  m.Body()->Add("body");
  TIdText::Create(m.PartList());
  m.Clear();
  EXPECT_EQ(m.From()->Text(), "");
  EXPECT_EQ(m.Sender()->Name(), "");
  EXPECT_EQ(m.ReceiptRecipient()->Address(), "");
  // Counts cannot be negative, so a sum of 0 means that each list is empty. The joined strings
  // below work the same way.
  EXPECT_EQ(m.Recipients()->Count() + m.CCList()->Count() + m.BccList()->Count() + m.ReplyTo()->Count(), 0);
  EXPECT_EQ(m.Subject() + m.Organization() + m.References() + m.ContentType() + m.CharSet() +
                m.ContentTransferEncoding() + m.ContentDisposition(),
            "");
  EXPECT_TRUE(m.UseNowForDate());
  EXPECT_EQ(m.Priority(), mpNormal);
  EXPECT_EQ(m.NewsGroups()->Count() + m.RawHeaders()->Count() + m.ExtraHeaders()->Count() + m.BoundaryStack()->Count() +
                m.Body()->Count() + m.PartList()->Count(),
            0);
  // Kept by Clear.
  EXPECT_EQ(m.AttachmentEncoding(), "xxe");
  EXPECT_TRUE(m.NoEncode());
  EXPECT_TRUE(m.NoDecode());
  // No headers are left to encode, yet the event must fire: the handler survives Clear and is
  // called whatever the message holds.
  m.BuildHeaders();
  EXPECT_TRUE(fired);
}

TEST_F(MessageTest, InitializeIsoEventChangesTheEncoding) {
  TIdMessage m;
  m.SetSubject("Kurs z\xb3otego");
  // Only the word with a byte above 127 is encoded; "Kurs" stays readable. Under the English
  // locale the defaults are Q and ISO-8859-1.
  EXPECT_EQ(m.BuildHeaders()->ValueOf("Subject"), "Kurs =?ISO-8859-1?Q?z=B3otego?=");
  // The letter and charset are references, and what the handler writes there is used for the rest
  // of the build. The bytes are not converted, only labelled differently: B3 appears as "=B3"
  // under Q and is the second of the seven bytes behind "erNvdGVnbw==".
  m.OnInitializeISO = [](TTransfer& transfer, char& letter, std::string& charset) {
    EXPECT_EQ(transfer, trBit8);
    EXPECT_EQ(letter, 'Q');
    EXPECT_EQ(charset, "ISO-8859-1");
    letter = 'B';
    charset = "ISO-8859-2";
  };
  EXPECT_EQ(m.BuildHeaders()->ValueOf("Subject"), "Kurs =?ISO-8859-2?B?erNvdGVnbw==?=");
}

TEST_F(MessageTest, PolishAndJapaneseHeadersReadBackWithPython) {
  // Polish text in ISO-8859-2 under Q and B, names with specials, quotes and
  // backslashes; then a Japanese locale with Shift_JIS text.
  std::string sep("\0SEP\0", 5);
  std::string payload;
  // Both rounds build the same message and differ only in the encoding letter, so they must decode
  // to identical text.
  for (char letter : {'Q', 'B'}) {
    TIdMessage m;
    m.OnInitializeISO = [letter](TTransfer&, char& l, std::string& charset) {
      l = letter;
      charset = "ISO-8859-2";
    };
    m.From()->SetAddress("pawel@example.pl");
    m.From()->SetName("Pawe\xb3 Kowalski");
    m.Recipients()->Add()->SetText("\"Doe, John \\\"JD\\\"\" <john@example.com>");
    TIdEMailAddressItem* r = m.Recipients()->Add();
    r->SetAddress("zofia@example.pl");
    // The literal is cut where a letter after a hex escape would be read as another hex digit, as
    // with \xaf before "aneta". The subject below is cut before "cia" for the same reason.
    r->SetName(
        "\xa3"
        "ukasz & \xaf"
        "aneta (dom) \"\xb6wi\xeatokrzyscy\"");
    m.CCList()->Add()->SetAddress("back@example.com");
    m.CCList()->Items(0)->SetName("Back\\slash");
    m.SetSubject(
        "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1 - notowania WIG20 z dnia dzisiejszego, "
        "kurs zamkni\xea"
        "cia i wolumen obrot\xf3w");
    m.SetOrganization("Sp\xf3\xb3ka z o.o.");
    // The separator also follows the last block, so splitting leaves an empty final element, which
    // the script skips with blocks[:-1].
    payload += Joined(m.BuildHeaders()->ToVector()) + sep;
  }
  {
    // No handler is set on this message, so the charset has to come from the locale. The fixture's
    // TearDown puts the locale back.
    platform::LocaleId japanese{0x11, 1};
    SetSystemLocaleForTesting(&japanese);
    TIdMessage m;
    // Decoders drop white space between neighbouring encoded words, so the two blanks in the
    // expected text survive only if they are carried inside the words.
    m.SetSubject(
        "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67 \x8a\x94\x89\xbf "
        "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x93\xfa\x96\x7b\x8c\xea");
    m.From()->SetAddress("taro@example.jp");
    m.From()->SetName("\x8e\x52\x93\x63 \x91\xbe\x98\x59");
    payload += Joined(m.BuildHeaders()->ToVector()) + sep;
  }
  // Addresses are parsed before their names are decoded; the other way round, a decoded comma or
  // quote would break the parsing. The last check wants no empty line, which would end the header
  // block early, and none over 79 characters: 78 plus the uncounted leading blank of a
  // continuation line.
  std::string script = R"(
import sys, email
from email import policy
from email.header import decode_header, make_header
from email.utils import getaddresses
def text(v):
    return str(make_header(decode_header(v.replace('\r\n', ''))))
def addrs(v):
    return [(text(n), a) for n, a in getaddresses([v.replace('\r\n', '')])]
blocks = sys.stdin.buffer.read().split(b'\0SEP\0')
for block in blocks[:-1]:
    msg = email.message_from_bytes(block + b'\r\n', policy=policy.compat32)
    print(text(msg['Subject']))
    print(addrs(msg['From']), addrs(msg['To']) if msg['To'] else '', addrs(msg['Cc']) if msg['Cc'] else '')
    if msg['Organization']:
        print(text(msg['Organization']))
    lines = block.split(b'\r\n')[:-1]
    print(all(lines) and max(len(l) for l in lines) <= 79)
)";
  std::string polish_subject =
      "Zażółć gęślą jaźń - notowania WIG20 z dnia dzisiejszego, kurs zamknięcia i wolumen obrotów";
  // Python prints the lists in repr form, which doubles a backslash; with C++ escaping on top, the
  // single one in the name takes four here.
  std::string polish_addresses =
      "[('Paweł Kowalski', 'pawel@example.pl')] [('Doe, John \"JD\"', 'john@example.com'), "
      "('Łukasz & Żaneta (dom) \"świętokrzyscy\"', 'zofia@example.pl')] [('Back\\\\slash', 'back@example.com')]";
  std::string expected = polish_subject + "\n" + polish_addresses + "\nSpółka z o.o.\nTrue\n";
  // The Polish block is expected twice, for Q and for B. The Japanese message has neither To nor
  // Cc, so print emits two empty strings, which accounts for the two blanks before that line's
  // end, and it has no Organization line.
  std::string output = PeerProcess::RunPython(script, payload);
  EXPECT_EQ(output, expected + expected +
                        "日本語のテキスト 株価 日本語のテキスト日本語\n"
                        "[('山田 太郎', 'taro@example.jp')]  \nTrue\n");
}
