// The header list: look-up, replacement, removal, unfolding and folding;
// folded lines read back with Python's email parser.
#include <gtest/gtest.h>

#include <string>

#include "message/header_list.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

std::vector<std::string> Lines(const TStrings& list) { return list.ToVector(); }

std::string Words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string("word");
  return s;
}

const std::string kRelated =
    "multipart/related; type=\"multipart/alternative\"; boundary=\"=_NextPart_2relrfksadvnqvupaw3nerasdf\"";
const std::string kAlternative = "multipart/alternative; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\"";

}  // namespace

TEST(HeaderList, Defaults) {
  TIdHeaderList h;
  EXPECT_EQ(h.Separator(), ": ");
  EXPECT_FALSE(h.CaseSensitiveNames());
  EXPECT_TRUE(h.UnfoldOnRead());
  EXPECT_TRUE(h.FoldOnWrite());
  EXPECT_EQ(h.FoldWidth(), 78);
}

TEST(HeaderList, FoldingExamples) {
  struct Case {
    const char* what;
    std::string name, value;
    std::vector<std::string> lines;
  } cases[] = {
      {"twenty words", "Subject", Words(20), {"Subject: " + Words(13), " " + Words(7)}},
      {"a word longer than the limit", "X", std::string(100, 'a'), {"X:", " " + std::string(100, 'a')}},
      {"limit exceeded inside the last quoted string", "Content-Type", kRelated, {"Content-Type: " + kRelated}},
      {"82 characters, quoted at the end", "Content-Type", kAlternative, {"Content-Type: " + kAlternative}},
      {"an embedded line end with a tab",
       "Content-Type",
       "text/plain;\r\n\tcharset=\"iso-8859-2\"",
       {"Content-Type: text/plain;", "\tcharset=\"iso-8859-2\""}},
      {"a break already present", "X", "a\r\n b", {"X: a", " b"}},
      {"exactly 78 columns", "X", std::string(73, 'b') + " c", {"X: " + std::string(73, 'b') + " c"}},
      {"80 columns", "X", std::string(73, 'b') + " ccc", {"X: " + std::string(73, 'b'), " ccc"}},
      // Past the limit with one character left to scan: the cut is dropped.
      {"79 columns, cut at the last character",
       "X",
       std::string(73, 'b') + " cc",
       {"X: " + std::string(73, 'b') + " cc"}},
      {"commas are break characters",
       "To",
       std::string(40, 'a') + "@x.y," + std::string(40, 'b') + "@x.y",
       {"To: " + std::string(40, 'a') + "@x.y,", " " + std::string(40, 'b') + "@x.y"}},
      {"blanks inside quotes are not",
       "To",
       "\"" + Words(20) + "\" <a@b.c>",
       {"To:", " \"" + Words(20) + "\"", " <a@b.c>"}},
  };
  for (const Case& c : cases) {
    TIdHeaderList h;
    h.PutValue(c.name, c.value);
    EXPECT_EQ(Lines(h), c.lines) << c.what;
  }
  EXPECT_EQ(Lines(TIdHeaderList()), std::vector<std::string>{});
  TIdHeaderList h;
  h.PutValue("Subject", Words(20));
  EXPECT_EQ(h[0].size(), 73u);
  EXPECT_EQ(h[1].size(), 35u);
  EXPECT_EQ(h.ValueOf("subject"), Words(20));
}

TEST(HeaderList, WrapHeaderTextRules) {
  // A cut that would fall on the last character is dropped.
  EXPECT_EQ(WrapHeaderText("aaaa bb,c", "\r\n ", " ,", 3), "aaaa \r\n bb,c");
  // A break already in the text counts as a cut; no second break is added.
  EXPECT_EQ(WrapHeaderText("ab\r\n cd", "\r\n ", " ", 78), "ab\r\n cd");
  // Following blanks and commas stay with the next piece.
  EXPECT_EQ(WrapHeaderText("aaaa,, bbbb cc", "\r\n ", " ,", 5), "aaaa,\r\n , bbbb \r\n cc");
}

TEST(HeaderList, NamesValuesAndLookUp) {
  TIdHeaderList h;
  h.Add("Subject: x");
  h.Add("SUBJECT: y");
  h.Add("No colon here");
  h.Add("Spaced : z");
  h.Add("Folded:   x  ");
  h.Add("   y");
  h.Add("");
  h.Add(" not a continuation of anything above the empty line");
  EXPECT_EQ(h.NameAt(0), "SUBJECT");
  EXPECT_EQ(h.IndexOfHeader("subject"), 0);
  EXPECT_EQ(h.IndexOfHeader("SUBJECT"), 0);
  EXPECT_EQ(h.NameAt(2), "");
  EXPECT_EQ(h.IndexOfHeader(""), 2);  // found only by the empty name
  EXPECT_EQ(h.NameAt(3), "SPACED ");
  EXPECT_EQ(h.IndexOfHeader("Spaced"), -1);
  EXPECT_EQ(h.IndexOfHeader("Spaced "), 3);
  EXPECT_EQ(h.ValueAt(4), "x y");
  EXPECT_EQ(h.ValueOf("missing"), "");
  EXPECT_EQ(h.ValueAt(99), "");
  EXPECT_EQ(h.ValueAt(-1), "");
  h.SetCaseSensitiveNames(true);
  EXPECT_EQ(h.NameAt(0), "Subject");
  EXPECT_EQ(h.IndexOfHeader("subject"), 0);  // comparison ignores case anyway
  h.SetUnfoldOnRead(false);
  EXPECT_EQ(h.ValueAt(4), "x");
  // An empty line ends the continuation lines for dropping, too.
  h.DropContinuations(4);
  EXPECT_EQ(h.Count(), 7);
  EXPECT_EQ(h[5], "");
}

TEST(HeaderList, PutValueReplacesRemovesAndAppends) {
  TIdHeaderList h;
  h.Add("X-MAILER: a");
  h.Add("Received: from x");
  h.Add(" by y");
  h.Add("\tat z");
  h.Add("Subject: s");
  h.PutValue("received", "short");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"X-MAILER: a", "received: short", "Subject: s"}));
  h.PutValue("X-Mailer", "b");
  EXPECT_EQ(h[0], "X-Mailer: b");
  h.PutValue("Absent", "");
  EXPECT_EQ(h.Count(), 3);
  h.PutValue("subject", "");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"X-Mailer: b", "received: short"}));
  h.Add("Folded: 1");
  h.Add(" 2");
  h.PutValue("Folded", "");
  EXPECT_EQ(h.Count(), 2);
  h.PutValue("New", "v");
  EXPECT_EQ(h[2], "New: v");
  h.SetFoldOnWrite(false);
  h.PutValue("Long", Words(30));
  EXPECT_EQ(h[3], "Long: " + Words(30));
}

// The encoded words of one run are separated by CR LF and a tab. When the
// limit was passed at that tab, folding cut right after it and the trimmed
// piece was an empty line - the end of the header block, so every later
// header turned into body text.
TEST(HeaderList, FoldingNeverMakesAnEmptyLine) {
  std::string word1 = "=?ISO-2022-JP?B?GyRCRnxLXDhsJE4lRiUtJTklSBsoQiAbJEIzdDJBGyhCIBskQkZ8S1w4?=";
  std::string word2 = "=?ISO-2022-JP?B?bCROJUYlLSU5JUhGfEtcOGwbKEI=?=";
  TIdHeaderList h;
  h.PutValue("Subject", word1 + "\r\n\t" + word2);
  h.PutValue("To", "a@b.c");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject:", " " + word1, " " + word2, "To: a@b.c"}));
  EXPECT_EQ(h.ValueOf("Subject"), word1 + " " + word2);
}

TEST(HeaderList, FoldedLinesReadBackWithPython) {
  // Long values of many shapes: each folded header must unfold, in Python's
  // parser, to the value we put (with runs of white space as one blank), and
  // no line may pass the limit where a cut was possible.
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Subject", Words(60)},
      {"To",
       "\"Doe, John\" <john@example.com>, \"Roe, Jane\" <jane@example.com>, "
       "\"Poe, Edgar\" <edgar@example.com>, plain@example.com"},
      {"References", "<a1@example.com> <a2@example.com> <a3@example.com> <a4@example.com> <a5@example.com>"},
      {"X-Long", std::string(77 - 8, 'q') + " " + std::string(77, 'r') + " ss tt"},
      {"X-Tabs", "one\ttwo\tthree " + Words(25)},
  };
  TIdHeaderList h;
  for (const auto& [name, value] : headers) h.PutValue(name, value);
  std::string message = h.Text() + "\r\n";
  std::string expected;
  for (const auto& [name, value] : headers) expected += name + "\x01" + value + "\x02";
  std::string script = R"(
import sys, email, re
from email import policy
data, expected = sys.stdin.buffer.read().split(b'\0SEP\0')
msg = email.message_from_bytes(data, policy=policy.compat32)
# A continuation line may reach 79: its leading blank is not counted.
long_lines = [l for l in data.split(b'\r\n')[:-2] if len(l) > 79 or not l.strip()]
got = [(k, re.sub(r'\s+', ' ', v.replace('\r\n', ''))) for k, v in msg.items()]
want = [tuple(p.split('\x01')) for p in expected.decode().split('\x02') if p]
want = [(k, re.sub(r'\s+', ' ', v)) for k, v in want]
print(got == want, long_lines)
)";
  EXPECT_EQ(PeerProcess::RunPython(script, message + std::string("\0SEP\0", 5) + expected), "True []\n");
}
