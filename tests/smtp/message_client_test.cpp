// The message on the wire: the body forms, the multipart structure and the
// dot-stuffing, seen byte for byte by the scripted server and read back by
// Python's email package from what aiosmtpd received.
#include "smtp/message_client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "coders/date_text.h"
#include "framework/exception.h"
#include "message/message.h"
#include "smtp/smtp.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;

namespace {

const char* const kNoAuth = R"({"replies":{"EHLO":["250 scripted.test"]}})";

void Address(TIdMessage& m) {
  m.From()->SetAddress("a@example.com");
  m.Recipients()->Add()->SetAddress("b@example.com");
  m.SetSubject("test");
  m.SetDate(EncodeDate(2026, 12, 14) + EncodeTime(9, 11, 23, 0));
}

// Sends the message to the scripted server and returns the lines between
// DATA and "." exactly as they were on the wire (still dot-stuffed).
std::vector<std::string> Wire(TIdMessage& m, const std::function<void(TIdSMTP&)>& setup = nullptr) {
  Scripted server(kNoAuth);
  TIdSMTP smtp(nullptr);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  if (setup) setup(smtp);
  smtp.Connect(-1);
  smtp.Send(&m);
  smtp.Disconnect();
  server.WaitFor("CLOSED 1");
  return server.Lines("D: ");
}

// The lines after the header block.
std::vector<std::string> BodyOf(const std::vector<std::string>& wire) {
  auto blank = std::find(wire.begin(), wire.end(), "");
  if (blank == wire.end()) return {};
  return std::vector<std::string>(blank + 1, wire.end());
}

std::vector<std::string> HeadersOf(const std::vector<std::string>& wire) {
  auto blank = std::find(wire.begin(), wire.end(), "");
  return std::vector<std::string>(wire.begin(), blank);
}

std::string Base64(const std::string& bytes) { return EncodeStringWith<TIdEncoderMIME>(bytes); }

// The base64 lines of a file as the MIME part encoder writes them.
std::vector<std::string> Base64Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < bytes.size(); i += 57) lines.push_back(Base64(bytes.substr(i, 57)));
  return lines;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(MessageWire, BodyLinesAreDotStuffedOnlyOnTheWire) {
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText(".\r\n.abc\r\na.b\r\n..\r\n\r\nend");
  auto wire = Wire(m);
  EXPECT_EQ(BodyOf(wire), (std::vector<std::string>{"..", "..abc", "a.b", "...", "", "end"}));
  EXPECT_EQ(m.Body()->ToVector(), (std::vector<std::string>{".", ".abc", "a.b", "..", "", "end"}));
}

// More text than one write takes (SendBufferSize): the pieces keep their
// order, and a dot at the start of a line is stuffed wherever a piece ends.
TEST(MessageWire, LongBodyArrivesWholeAndInOrder) {
  TIdMessage m(nullptr);
  Address(m);
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    std::string line = (i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i);
    m.Body()->Add(line);
    expected.push_back(line[0] == '.' ? "." + line : line);
  }
  EXPECT_EQ(BodyOf(Wire(m)), expected);
}

TEST(MessageWire, EmptyBodyWithoutPartsEndsRightAfterTheBlankLine) {
  TIdMessage m(nullptr);
  Address(m);
  auto wire = Wire(m);
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.back(), "");
  EXPECT_EQ(BodyOf(wire), std::vector<std::string>{});
  EXPECT_EQ(HeadersOf(wire),
            (std::vector<std::string>{"From: a@example.com", "Subject: test", "To: b@example.com",
                                      "Date: Mon, 14 Dec 2026 09:11:23 " + FormatZoneOffset(LocalTimeZoneOffset())}));
}

// The header says multipart/alternative, so the body is one: the Body as
// its first part, the text part after it; Python's reader finds both.
TEST(MessageWire, OneTextPartBesideANonEmptyBodyMakesAMultipartOfBoth) {
  auto fill = [](TIdMessage& m, TStringList& lines) {
    Address(m);
    m.Body()->SetText("plain body\r\n.dot");
    lines.Add("part text");
    TIdText::Create(m.PartList(), &lines);
  };
  TIdMessage m(nullptr);
  TStringList lines;
  fill(m, lines);
  auto wire = Wire(m);
  EXPECT_EQ(BodyOf(wire), (std::vector<std::string>{"This is a multi-part message in MIME format", "",
                                                    "--=_NextPart_2rfkvupasadvnqw3nerasdf", "Content-Type: text/plain",
                                                    "Content-Transfer-Encoding: 7bit", "", "plain body", "..dot", "",
                                                    "--=_NextPart_2rfkvupasadvnqw3nerasdf", "Content-Type: text/plain",
                                                    "Content-Transfer-Encoding: quoted-printable", "", "part text", "",
                                                    "--=_NextPart_2rfkvupasadvnqw3nerasdf--"}));

  Sink sink;
  TIdSMTP smtp(nullptr);
  SetUpLogin(smtp, "127.0.0.1", sink.Port());
  smtp.Connect(-1);
  TIdMessage again(nullptr);
  TStringList moreLines;
  fill(again, moreLines);
  smtp.Send(&again);
  smtp.Disconnect();
  Parsed p = ParseWithPython(sink.Message(1));
  EXPECT_EQ(p.defects, 0);
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[0].payload, "plain body\r\n.dot\r\n");
  EXPECT_EQ(p.parts[1].payload, "part text\r\n");
}

TEST(MessageWire, OneTextPartWithAnEmptyBodyIsAMultipartOfOnePartWithStoredDefaults) {
  TIdMessage m(nullptr);
  Address(m);
  TStringList lines;
  lines.Add(".abc");
  lines.Add("caf\xE9 = ok");
  TIdText* part = TIdText::Create(m.PartList(), &lines);
  auto wire = Wire(m);
  EXPECT_EQ(BodyOf(wire), (std::vector<std::string>{"This is a multi-part message in MIME format", "",
                                                    "--=_NextPart_2rfkvupasadvnqw3nerasdf", "Content-Type: text/plain",
                                                    "Content-Transfer-Encoding: quoted-printable", "", "=2Eabc",
                                                    "caf=E9 =3D ok", "", "--=_NextPart_2rfkvupasadvnqw3nerasdf--"}));
  EXPECT_EQ(part->ContentType(), "text/plain");
  EXPECT_EQ(part->ContentTransfer(), "quoted-printable");
  EXPECT_EQ(part->TextLines()->Strings(0), ".abc");
}

TEST(MessageWire, SevenBitTextPartsAreDotStuffedAndExtraHeadersFollowTheirOwn) {
  TIdMessage m(nullptr);
  Address(m);
  TStringList a, b;
  a.Add(".");
  a.Add("x");
  b.Add("<p>.</p>");
  TIdText* first = TIdText::Create(m.PartList(), &a);
  first->SetContentTransfer("7bit");
  TIdText* second = TIdText::Create(m.PartList(), &b);
  second->SetContentType("text/html");
  second->SetContentTransfer("8bit");
  second->ExtraHeaders()->Add("Content-Language: pl");
  auto wire = Wire(m);
  EXPECT_EQ(BodyOf(wire),
            (std::vector<std::string>{
                "This is a multi-part message in MIME format", "", "--=_NextPart_2rfkvupasadvnqw3nerasdf",
                "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "..", "x", "",
                "--=_NextPart_2rfkvupasadvnqw3nerasdf", "Content-Type: text/html", "Content-Transfer-Encoding: 8bit",
                "Content-Language: pl", "", "<p>.</p>", "", "--=_NextPart_2rfkvupasadvnqw3nerasdf--"}));
}

// The worked example: one attachment, a body of one line.
TEST(MessageWire, BodyAndOneAttachmentAsMultipartMixed) {
  TempDir dir;
  const std::string bytes = BinaryBytes(200);
  WriteFile(dir.File("report.pdf"), bytes);
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText("Hello");
  TIdAttachment* a = TIdAttachment::Create(m.PartList(), dir.File("report.pdf"));
  auto wire = Wire(m);
  auto headers = HeadersOf(wire);
  EXPECT_NE(std::find(headers.begin(), headers.end(), "MIME-Version: 1.0"), headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\""),
            headers.end());
  EXPECT_EQ(BodyOf(wire),
            Concat({{"This is a multi-part message in MIME format", "", "--=_NextPart_2rfkvupasadvnqw3nerasdf",
                     "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "Hello", "",
                     "--=_NextPart_2rfkvupasadvnqw3nerasdf", "Content-Type: application/octet-stream;",
                     "        name=\"report.pdf\"", "Content-Transfer-Encoding: base64",
                     "Content-Disposition: attachment;", "        filename=\"report.pdf\"", ""},
                    Base64Lines(bytes),
                    {"", "--=_NextPart_2rfkvupasadvnqw3nerasdf--"}}));
  EXPECT_EQ(a->ContentTransfer(), "base64");
  EXPECT_EQ(a->Disposition(), "attachment");
  EXPECT_EQ(a->ContentType(), "application/octet-stream");
}

// An attachment file cut while it is being sent fails the mailing with the
// stream's read error; the data is never ended with ".", so the server does
// not take the damaged message for a whole one (it used to end with 250).
TEST(MessageWire, AttachmentCutWhileSentFailsTheMailing) {
  TempDir dir;
  const std::string path = dir.File("big.bin");
  WriteFile(path, BinaryBytes(1 << 20));
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText("Hello");
  TIdAttachment::Create(m.PartList(), path);
  Scripted server(kNoAuth);
  TIdSMTP smtp(nullptr);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  bool cut = false;
  smtp.OnWork = [&](TObject*, TWorkMode, std::int64_t count) {
    if (!cut && count > 10000) {  // the first piece of the attachment is out
      cut = true;
      std::filesystem::resize_file(path, 1000);
    }
  };
  smtp.Connect(-1);
  EXPECT_THROW(smtp.Send(&m), EReadError);
  EXPECT_TRUE(cut);
  smtp.Disconnect();
  server.WaitFor("CLOSED 1");
  const auto commands = server.Lines("C: ");
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "."), commands.end());
}

// An attachment name with double quotes stays inside its quoted "name=" and
// "filename=" strings (each quote escaped with a backslash), and Python reads
// the name back unchanged.
TEST(MessageWire, AttachmentNamesAreQuotedStrings) {
  TempDir dir;
  WriteFile(dir.File("say.txt"), "abc");
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText("Hello");
  // Set, not taken from the file: no Windows file name holds a quote.
  const std::string name = "say\"hi\".txt";
  TIdAttachment::Create(m.PartList(), dir.File("say.txt"))->SetAttachmentName(name);
  auto body = BodyOf(Wire(m));
  EXPECT_NE(std::find(body.begin(), body.end(), "        name=\"say\\\"hi\\\".txt\""), body.end());
  EXPECT_NE(std::find(body.begin(), body.end(), "        filename=\"say\\\"hi\\\".txt\""), body.end());

  Sink sink;
  MailThrough(sink.Port(), &m);
  Parsed p = ParseWithPython(sink.Message(1));
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[1].filename, name);
  EXPECT_EQ(p.parts[1].payload, "abc");
}

TEST(MessageWire, UpperCaseBase64KeepsAnEmptyContentType) {
  TempDir dir;
  WriteFile(dir.File("x.bin"), "abc");
  TIdMessage m(nullptr);
  Address(m);
  TIdAttachment* a = TIdAttachment::Create(m.PartList(), dir.File("x.bin"));
  a->SetContentTransfer("BASE64");
  auto body = BodyOf(Wire(m));
  ASSERT_GT(body.size(), 8u);
  EXPECT_EQ(body[7], "--=_NextPart_2rfkvupasadvnqw3nerasdf");
  EXPECT_EQ(body[8], "Content-Type: ;");
  EXPECT_EQ(a->ContentType(), "");
}

// Two text parts and an attachment with a Content-ID: the related outer
// boundary and the nested alternative section.
TEST(MessageWire, RelatedBodyWithANestedAlternativeSection) {
  TempDir dir;
  WriteFile(dir.File("logo.gif"), "GIF89a");
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText("not written");
  TStringList plain, html;
  plain.Add("plain");
  html.Add("<img src=\"cid:logo\">");
  TIdText::Create(m.PartList(), &plain)->SetContentTransfer("7bit");
  TIdText* h = TIdText::Create(m.PartList(), &html);
  h->SetContentType("text/html");
  h->SetContentTransfer("7bit");
  TIdAttachment* a = TIdAttachment::Create(m.PartList(), dir.File("logo.gif"));
  a->SetContentType("image/gif");
  a->ExtraHeaders()->Add("Content-ID: <logo>");
  auto wire = Wire(m);
  EXPECT_EQ(BodyOf(wire), (std::vector<std::string>{"This is a multi-part message in MIME format",
                                                    "",
                                                    "--=_NextPart_2relrfksadvnqvupaw3nerasdf",
                                                    "Content-Type: multipart/alternative; ",
                                                    "        boundary=\"=_NextPart_2altrfkvupasadvnqw3nerasdf\"",
                                                    "",
                                                    "--=_NextPart_2altrfkvupasadvnqw3nerasdf",
                                                    "Content-Type: text/plain",
                                                    "Content-Transfer-Encoding: 7bit",
                                                    "",
                                                    "plain",
                                                    "",
                                                    "",
                                                    "--=_NextPart_2altrfkvupasadvnqw3nerasdf",
                                                    "Content-Type: text/html",
                                                    "Content-Transfer-Encoding: 7bit",
                                                    "",
                                                    "<img src=\"cid:logo\">",
                                                    "",
                                                    "",
                                                    "--=_NextPart_2altrfkvupasadvnqw3nerasdf--",
                                                    "",
                                                    "--=_NextPart_2relrfksadvnqvupaw3nerasdf",
                                                    "Content-Type: image/gif;",
                                                    "        name=\"logo.gif\"",
                                                    "Content-Transfer-Encoding: base64",
                                                    "Content-Disposition: attachment;",
                                                    "        filename=\"logo.gif\"",
                                                    "Content-ID: <logo>",
                                                    "",
                                                    Base64("GIF89a"),
                                                    "",
                                                    "--=_NextPart_2relrfksadvnqvupaw3nerasdf--"}));
}

// meUU: the body, a blank line, each attachment's uuencoded block and a blank
// line, no MIME line at all. A last line of 14 bytes starts with "." (its
// length character) and goes out with a second one.
TEST(MessageWire, UuencodedAttachmentsWithoutMimeAndWithTheLengthDotStuffed) {
  TempDir dir;
  const std::string bytes = BinaryBytes(45 + 14);
  WriteFile(dir.File("data.bin"), bytes);
  TIdMessage m(nullptr);
  Address(m);
  m.SetEncoding(meUU);
  m.Body()->SetText("see attached");
  TIdAttachment::Create(m.PartList(), dir.File("data.bin"));
  auto wire = Wire(m);
  for (const auto& line : HeadersOf(wire)) {
    EXPECT_EQ(line.find("MIME"), std::string::npos) << line;
    EXPECT_EQ(line.find("Content-"), std::string::npos) << line;
  }
  auto body = BodyOf(wire);
  ASSERT_EQ(body.size(), 8u);
  EXPECT_EQ(body[0], "see attached");
  EXPECT_EQ(body[1], "");
  EXPECT_EQ(body[2], "begin 660 data.bin");
  EXPECT_EQ(body[3][0], 'M');  // 45 bytes
  EXPECT_EQ(body[4].substr(0, 2), "..");
  EXPECT_EQ(body[5], "`");
  EXPECT_EQ(body[6], "end");
  EXPECT_EQ(body[7], "");
}

TEST(MessageWire, NoEncodeWritesTheRawHeadersAndBodyAsTheyStand) {
  TIdMessage m(nullptr);
  Address(m);
  m.SetNoEncode(true);
  m.RawHeaders()->Add("Subject: raw");
  m.RawHeaders()->Add("X-Custom:   spaced  ");
  m.Body()->SetText(".raw body");
  auto wire = Wire(m, [](TIdSMTP& s) { s.SetMailAgent("Agent"); });
  EXPECT_EQ(wire, (std::vector<std::string>{"Subject: raw", "X-Custom:   spaced  ", "", "..raw body"}));
}

TEST(MessageWire, BodyTextIsReportedAsWorkAndStatus) {
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText("x");
  std::vector<std::string> events;
  Wire(m, [&](TIdSMTP& s) {
    s.OnStatus = [&](TObject*, TIdStatus st, const std::string& text) {
      if (st == stStatusText) events.push_back("status " + text);
    };
    s.OnWorkBegin = [&](TObject*, TWorkMode mode, std::int64_t total) {
      events.push_back("begin " + std::to_string(mode) + " " + std::to_string(total));
    };
    s.OnWorkEnd = [&](TObject*, TWorkMode mode) { events.push_back("end " + std::to_string(mode)); };
  });
  EXPECT_NE(std::find(events.begin(), events.end(), "status Encoding text"), events.end());
  auto begin = std::find(events.begin(), events.end(), "begin 1 0");
  ASSERT_NE(begin, events.end());
  EXPECT_NE(std::find(begin, events.end(), "end 1"), events.end());
}

TEST(DotStuff, LineStartsAcrossPieces) {
  struct Case {
    std::string in;
    bool start;
    std::string out;
    bool endStart;
  };
  const Case cases[] = {
      {".a\r\n.b\r\n", true, "..a\r\n..b\r\n", true},
      {"a.\r\nb", true, "a.\r\nb", false},
      {".x", false, ".x", false},
      {"\n.", false, "\r\n..", false},
      {"", true, "", true},
      {"...\r\n", true, "....\r\n", true},
      // Bare line ends become CR LF, and the line after them is stuffed too.
      {"a\r.\rQUIT", true, "a\r\n..\r\nQUIT", false},
      {"a\n.\nb\n", true, "a\r\n..\r\nb\r\n", true},
      {"a\r\n.\r\nRSET", true, "a\r\n..\r\nRSET", false},
      {"\r\r\n\n", true, "\r\n\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    TIdLineState state;
    state.atLineStart = c.start;
    EXPECT_EQ(DotStuff(c.in, state), c.out) << c.in;
    EXPECT_EQ(state.atLineStart, c.endStart) << c.in;
  }
  // The stream form: a line split over two writes is still stuffed once.
  TStringStream out;
  TIdDotStuffingStream s(&out);
  s.WriteString("ab\r");
  s.WriteString("\n.");
  s.WriteString(".c\r\n");
  s.WriteString(".");
  EXPECT_EQ(out.DataString(), "ab\r\n...c\r\n..");
  // A CR ending one write: its LF may open the next (one line end), or not (a bare CR).
  TStringStream out2;
  TIdDotStuffingStream s2(&out2);
  s2.WriteString("x\r");
  s2.WriteString(".y\r");
  s2.WriteString("\n.z\r\n");
  EXPECT_EQ(out2.DataString(), "x\r\n..y\r\n..z\r\n");
}

// Text that holds a line end inside one body line (CR LF, a bare CR or a bare
// LF) used to put a lone "." line on the wire, which ended the data early and
// let the rest through as commands. Now every line end is CR LF and every line
// start is stuffed: the scripted server sees the lines below and no smuggled
// command, and aiosmtpd receives one message whose body Python reads back.
TEST(MessageWire, LineEndsInsideBodyLinesCannotEndTheData) {
  auto fill = [](TIdMessage& m) {
    Address(m);
    m.Body()->Add("a\r\n.\r\nMAIL FROM:<evil@example.com>");
    m.Body()->Add("b\r.\rRSET");
    m.Body()->Add("c\n.\nQUIT");
    m.Body()->Add(".end");
  };
  TIdMessage m(nullptr);
  fill(m);
  Scripted server(kNoAuth);
  MailThrough(server.Port(), &m);
  server.WaitFor("CLOSED 1");
  EXPECT_EQ(BodyOf(server.Lines("D: ")), (std::vector<std::string>{"a", "..", "MAIL FROM:<evil@example.com>", "b", "..",
                                                                   "RSET", "c", "..", "QUIT", "..end"}));
  auto commands = server.Lines("C: ");
  commands.erase(commands.begin());  // the EHLO line names this host
  EXPECT_EQ(commands, (std::vector<std::string>{"RSET", "MAIL FROM:<a@example.com>", "RCPT TO:<b@example.com>", "DATA",
                                                ".", "QUIT"}));

  Sink sink;
  TIdMessage m2(nullptr);
  fill(m2);
  MailThrough(sink.Port(), &m2);
  Parsed p = ParseWithPython(sink.Message(1));
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0].payload,
            "a\r\n.\r\nMAIL FROM:<evil@example.com>\r\nb\r\n.\r\nRSET\r\nc\r\n.\r\nQUIT\r\n.end\r\n");
  EXPECT_EQ(sink.MessageCount(), 1);
}

// What a reader makes of it: every MIME form through aiosmtpd, parsed back by
// Python's email package to the same part bytes.
TEST(MessageParsedBack, EveryBodyFormDecodesToTheSameBytes) {
  TempDir dir;
  const std::string binary = BinaryBytes(100000, 7);
  const std::string dotted = ".first\r\n..second\r\nthird\r\n.\r\n";
  WriteFile(dir.File("binary.dat"), binary);
  WriteFile(dir.File("dotted.txt"), dotted);
  Sink sink;
  TIdSMTP smtp(nullptr);
  SetUpLogin(smtp, "127.0.0.1", sink.Port());
  smtp.Connect(-1);

  // 1. alternative: quoted-printable text with 8-bit bytes, a long line and
  //    a leading dot, and an HTML part.
  const std::string longLine(200, 'w');
  {
    TIdMessage m(nullptr);
    Address(m);
    TStringList plain, html;
    plain.Add(".dot first");
    plain.Add("za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1");
    plain.Add(longLine);
    plain.Add("trailing blank ");
    html.Add("<p>hi</p>");
    TIdText::Create(m.PartList(), &plain);
    TIdText::Create(m.PartList(), &html)->SetContentType("text/html");
    smtp.Send(&m);
  }
  // 2. mixed: body and two attachments (binary, and text with dot lines).
  {
    TIdMessage m(nullptr);
    Address(m);
    m.Body()->SetText("body line\r\n.dot line");
    TIdAttachment::Create(m.PartList(), dir.File("binary.dat"));
    TIdAttachment::Create(m.PartList(), dir.File("dotted.txt"))->SetContentType("text/plain");
    smtp.Send(&m);
  }
  // 3. related: two text parts (nested alternative) and a part with a Content-ID.
  {
    TIdMessage m(nullptr);
    Address(m);
    TStringList plain, html;
    plain.Add("plain");
    html.Add("<img src=\"cid:x\">");
    TIdText::Create(m.PartList(), &plain);
    TIdText::Create(m.PartList(), &html)->SetContentType("text/html");
    TIdAttachment* a = TIdAttachment::Create(m.PartList(), dir.File("binary.dat"));
    a->ExtraHeaders()->Add("Content-ID: <x>");
    smtp.Send(&m);
  }
  // 4. uuencoded attachments after the body.
  {
    TIdMessage m(nullptr);
    Address(m);
    m.SetEncoding(meUU);
    m.Body()->SetText("uu body");
    TIdAttachment::Create(m.PartList(), dir.File("binary.dat"));
    TIdAttachment::Create(m.PartList(), dir.File("dotted.txt"));
    smtp.Send(&m);
  }
  smtp.Disconnect();

  {
    SCOPED_TRACE("alternative");
    Parsed p = ParseWithPython(sink.Message(1));
    EXPECT_EQ(p.defects, 0);
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].type, "text/plain");
    EXPECT_EQ(p.parts[0].payload,
              ".dot first\r\nza\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\r\n" + longLine + "\r\ntrailing blank \r\n");
    EXPECT_EQ(p.parts[1].type, "text/html");
    EXPECT_EQ(p.parts[1].payload, "<p>hi</p>\r\n");
  }
  {
    SCOPED_TRACE("mixed");
    Parsed p = ParseWithPython(sink.Message(2));
    EXPECT_EQ(p.defects, 0);
    ASSERT_EQ(p.parts.size(), 3u);
    EXPECT_EQ(p.parts[0].payload, "body line\r\n.dot line\r\n");
    EXPECT_EQ(p.parts[1].filename, "binary.dat");
    EXPECT_EQ(p.parts[1].type, "application/octet-stream");
    EXPECT_EQ(p.parts[1].payload, binary);
    EXPECT_EQ(p.parts[2].filename, "dotted.txt");
    EXPECT_EQ(p.parts[2].payload, dotted);
  }
  {
    SCOPED_TRACE("related");
    Parsed p = ParseWithPython(sink.Message(3));
    EXPECT_EQ(p.defects, 0);
    ASSERT_EQ(p.parts.size(), 3u);
    // Inside the nested alternative section each text part is followed by
    // two empty lines; the one before the boundary belongs to the boundary,
    // the other stays with the text.
    EXPECT_EQ(p.parts[0].payload, "plain\r\n\r\n");
    EXPECT_EQ(p.parts[1].payload, "<img src=\"cid:x\">\r\n\r\n");
    EXPECT_EQ(p.parts[2].payload, binary);
  }
  {
    SCOPED_TRACE("uuencode");
    Parsed p = ParseWithPython(sink.Message(4));
    EXPECT_EQ(p.defects, 0);
    EXPECT_EQ(p.uuencoded["binary.dat"], binary);
    EXPECT_EQ(p.uuencoded["dotted.txt"], dotted);
  }
}

// A file that can't be opened fails the transmission inside the data phase;
// after a disconnect the next connection carries the message.
TEST(MessageParsedBack, MissingAttachmentFailsAndTheNextConnectionWorks) {
  Sink sink;
  TIdSMTP smtp(nullptr);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(sink.Port());
  TIdMessage m(nullptr);
  Address(m);
  m.Body()->SetText("x");
  TIdAttachment::Create(m.PartList(), "/nonexistent/dir/file.bin");
  smtp.Connect(-1);
  EXPECT_THROW(smtp.Send(&m), EFOpenError);
  smtp.Disconnect();
  m.PartList()->Clear();
  smtp.Connect(-1);
  smtp.Send(&m);
  smtp.Disconnect();
  EXPECT_EQ(sink.MessageCount(), 1);
  EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, "x\r\n");
}
