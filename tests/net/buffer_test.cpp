// The connection's buffers, line reader and reply parser, fed from memory
// one byte per receive (and in larger pieces), without sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_io_handler.h"
#include "net/exceptions.h"
#include "net/tcp_connection.h"

namespace {

// Joins a connection to a handler that serves the given bytes, at most readSize per receive. With
// closeAtEnd the end of the input acts as the peer closing; without it the connection stays open
// and a read can time out. The handler is declared first so that it is built before the connection
// and destroyed after it.
struct MemoryConnection {
  explicit MemoryConnection(const std::string& input, int readSize = 1, bool closeAtEnd = true)
      : handler(input, closeAtEnd, readSize) {
    connection.SetIOHandler(&handler);
  }
  MemoryIOHandler handler;
  TIdTCPConnection connection;
};

}  // namespace

TEST(ManagedBuffer, ConsumesByOffsetAndPacksAtTheThreshold) {
  TIdManagedBuffer b;
  b.SetPackThreshold(100);
  long long removed = 0;
  b.BytesRemovedHandler = [&](TIdSimpleBuffer*, long long n) { removed += n; };
  std::string data;
  // The repeating alphabet makes a wrong offset show up as wrong letters.
  for (int i = 0; i < 300; ++i) data += static_cast<char>('a' + i % 26);
  b.Append(data.data(), 300);
  // Extract copies the bytes out and moves an offset; the rest stays where it is until the
  // consumed part reaches the threshold.
  EXPECT_EQ(b.Extract(40), data.substr(0, 40));
  EXPECT_EQ(b.ConsumedCount(), 40);
  EXPECT_EQ(b.Size(), 260);
  EXPECT_EQ(b.Seek(0, soBeginning), 0);
  // Positions count from the first unread byte, so the end is 260 and not 300.
  EXPECT_EQ(b.Seek(0, soEnd), 260);
  // 40 + 59 = 99 consumed bytes, one short of the threshold of 100.
  b.Remove(59);
  EXPECT_EQ(b.PackCount(), 0);
  b.Remove(1);  // 100 consumed: the unread bytes move to the front
  EXPECT_EQ(b.PackCount(), 1);
  EXPECT_EQ(b.ConsumedCount(), 0);
  EXPECT_EQ(std::string(b.Data(), 200), data.substr(100));
  b.Append("XYZ", 3);
  // The 200 bytes left after packing and the 3 appended ones come out in one piece, across the
  // place where they meet.
  EXPECT_EQ(b.Extract(203), data.substr(100) + "XYZ");
  EXPECT_EQ(b.Size(), 0);
  // 40 + 59 + 1 + 203, which equals the 300 + 3 bytes put in: each removal is reported once, and
  // packing adds nothing.
  EXPECT_EQ(removed, 303);
  EXPECT_THROW(b.Remove(1), EIdNotEnoughDataInBuffer);
  b.Append("ab", 2);
  try {
    b.Extract(3);
    FAIL();
  } catch (const EIdTCPConnectionError& e) {
    EXPECT_EQ(e.Message(), "Not enough data in buffer.");
  }
  // A request for more than is held takes nothing, so the caller can try again once more data has
  // come.
  EXPECT_EQ(b.Size(), 2);

  TIdSimpleBuffer s;
  s.Append("hello", 5);
  EXPECT_EQ(s.Extract(2), "he");
  EXPECT_EQ(std::string(s.Data(), 3), "llo");
  EXPECT_THROW(s.Remove(4), EIdNotEnoughDataInBuffer);
}

TEST(ReadLineInMemory, TerminatorsAndLineEnds) {
  struct {
    std::string input;
    std::vector<std::string> lines;
  } const cases[] = {
      {"abc\r\n", {"abc"}},         {"abc\n", {"abc"}},   {"abc\r\r\n", {"abc\r"}},
      {"\r\n\nx\n", {"", "", "x"}}, {"a\rb\n", {"a\rb"}},
  };
  for (int readSize : {1, 3, 4096}) {
    for (const auto& c : cases) {
      MemoryConnection m(c.input, readSize);
      for (const std::string& expected : c.lines) EXPECT_EQ(m.connection.ReadLine(), expected) << c.input;
    }
  }
  // An empty terminator is the line feed, CR LF included; so is "\n" given
  // as a text of the caller's own.
  for (const std::string& term : {std::string(), std::string("\n")}) {
    MemoryConnection m("one\r\ntwo\nthree\r\n", 4096);
    EXPECT_EQ(m.connection.ReadLine(term), "one");
    EXPECT_EQ(m.connection.ReadLine(term), "two");
    EXPECT_EQ(m.connection.ReadLine(), "three");
  }
  // A custom one-byte terminator: no CR is removed, the rest stays buffered.
  MemoryConnection dot("a\r.b", 1, false);
  EXPECT_EQ(dot.connection.ReadLine("."), "a\r");
  EXPECT_EQ(dot.connection.InputBuffer()->Size(), 0);
  // A two-byte terminator arriving one byte at a time is still found.
  MemoryConnection two("ab||cd||", 1);
  EXPECT_EQ(two.connection.ReadLine("||"), "ab");
  EXPECT_EQ(two.connection.ReadLine("||"), "cd");
}

TEST(ReadLineInMemory, PartialLineThenCloseKeepsTheBytesAndReportsOnce) {
  MemoryConnection m("250 OK", 1);
  int disconnected = 0;
  std::vector<std::string> statuses;
  m.connection.OnDisconnected = [&](TObject*) { ++disconnected; };
  m.connection.OnStatus = [&](TObject*, TIdStatus, const std::string& t) { statuses.push_back(t); };
  // The six bytes arrive before the close is seen. The read raises since no terminator came, but
  // the bytes remain for the caller to inspect.
  EXPECT_THROW(m.connection.ReadLine(), EIdConnClosedGracefully);
  EXPECT_EQ(std::string(m.connection.InputBuffer()->Data(), 6), "250 OK");
  // The second attempt raises again, yet the event and the status text counted below must not be
  // repeated.
  EXPECT_THROW(m.connection.ReadLine(), EIdConnClosedGracefully);
  EXPECT_FALSE(m.connection.Connected());
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(statuses, std::vector<std::string>{"Disconnected."});
}

TEST(ReadLineInMemory, MaxLineLengthUnderBothActions) {
  // Equals the limit of a new connection: the first cases set none and rely on it.
  const int max = 16384;
  // Size 1 meets the limit while the line is still growing; 32768 brings a line of 16385 bytes
  // with its terminator in one receive, so the limit must also hold when the terminator is already
  // in the buffer.
  for (int readSize : {1, 32768}) {
    {
      MemoryConnection m(std::string(max, 'a') + "\n", readSize);
      // A line of exactly the maximum passes, as the terminator is not counted.
      EXPECT_EQ(m.connection.ReadLine().size(), static_cast<size_t>(max));
    }
    {
      MemoryConnection m(std::string(max + 1, 'a') + "\n", readSize);
      EXPECT_THROW(m.connection.ReadLine(), EIdReadLnMaxLineLengthExceeded);
      // With one byte per receive the LF has not been read yet; with large receives it is in the
      // buffer too, hence "at least".
      EXPECT_GE(m.connection.InputBuffer()->Size(), max + 1);  // the line stays buffered
    }
    {
      MemoryConnection m(std::string(max + 1, 'a') + "\n", readSize);
      m.connection.SetMaxLineAction(maSplit);
      EXPECT_EQ(m.connection.ReadLine(), std::string(max, 'a'));
      EXPECT_TRUE(m.connection.LineWasSplit());
      EXPECT_EQ(m.connection.ReadLine(), "a");
      // The flag describes the latest read, so the rest of a split line clears it.
      EXPECT_FALSE(m.connection.LineWasSplit());
    }
    {
      // No terminator at all: the limit strikes once more than max bytes are buffered.
      MemoryConnection m(std::string(20000, 'b'), readSize, false);
      m.connection.SetMaxLineAction(maSplit);
      EXPECT_EQ(m.connection.ReadLine(), std::string(max, 'b'));
      EXPECT_TRUE(m.connection.LineWasSplit());
    }
    {
      // A terminator of several bytes, only its first byte in: the line is
      // not yet too long; one more byte and it is.
      const std::string end = "\r\n.\r\n";
      MemoryConnection m("abcde" + end + "abcdef" + end, readSize);
      // The -1 leaves the time-out at its default, and 5 is the maximum for this call alone.
      // "abcde" just fits; "abcdef" in the next read is one too many.
      EXPECT_EQ(m.connection.ReadLine(end, -1, 5), "abcde");
      EXPECT_THROW(m.connection.ReadLine(end, -1, 5), EIdReadLnMaxLineLengthExceeded);
    }
    {
      MemoryConnection m(std::string(20000, 'b') + "\n", readSize);
      // Zero lifts the limit, so 20000 bytes come back as one line.
      m.connection.SetMaxLineLength(0);
      EXPECT_EQ(m.connection.ReadLine().size(), 20000u);
    }
    {
      // Any negative maximum is the property's (-5 used to overrun the heap
      // when a line was split); a negative property means no limit.
      MemoryConnection m("abcdef\n" + std::string(max + 1, 'c') + "\n" + std::string(20000, 'd') + "\n", readSize);
      m.connection.SetMaxLineAction(maSplit);
      EXPECT_EQ(m.connection.ReadLine("\n", -1, -5), "abcdef");
      EXPECT_EQ(m.connection.ReadLine("\n", -1, -5), std::string(max, 'c'));
      EXPECT_TRUE(m.connection.LineWasSplit());
      EXPECT_EQ(m.connection.ReadLine("\n", -1, -5), "c");
      m.connection.SetMaxLineLength(-3);
      EXPECT_EQ(m.connection.ReadLine("\n", -1, -5).size(), 20000u);
    }
  }
}

TEST(ReadLineInMemory, ExplicitTimeOutGivesEmptyTextAndLineTimedOut) {
  MemoryConnection m("partial", 1, false);
  // A time-out given in the call returns empty text, not "partial". Those bytes stay buffered,
  // which is why the next read yields "partial line".
  EXPECT_EQ(m.connection.ReadLine("\n", 50), "");
  EXPECT_TRUE(m.connection.LineTimedOut());
  m.handler.Feed(" line\n");
  EXPECT_EQ(m.connection.ReadLine(), "partial line");
  EXPECT_FALSE(m.connection.LineTimedOut());
  // A default time-out with ReadTimeout set raises instead.
  m.connection.SetReadTimeout(20);
  EXPECT_THROW(m.connection.ReadLine(), EIdReadTimeout);
}

TEST(RepliesInMemory, MultiLineCases) {
  struct {
    std::string input;
    int code;
    std::string textCode;
    std::vector<std::string> text;
  } const cases[] = {
      {"250 OK\r\n", 250, "250", {"OK"}},
      {"250-first\r\n250-second\r\n250 last\r\n", 250, "250", {"first", "second", "last"}},
      {"abc-first\r\n251 other\r\n", 251, "251", {"first", "other"}},  // no code first: the final line's
      {"250-a\r\n250-b c\r\n250 d\r\n", 250, "250", {"a", "b c", "d"}},
      {"250-first\r\n250\r\n", 250, "250", {"first", ""}},
      {"250-first\r\n250   \r\n", 250, "250", {"first", ""}},
      {"\r\n  \r\n250-a\r\n\r\n250 b\r\n", 250, "250", {"a", "b"}},
      {"220\r\n", 220, "220", {""}},
      {"250-Mixed\r\n250 Case\n", 250, "250", {"Mixed", "Case"}},
      {"abc hello\r\n", 0, "abc", {"hello"}},
  };
  for (const auto& c : cases) {
    MemoryConnection m(c.input + "999 sentinel\r\n", 1);
    m.connection.ReadReplyLines();
    TIdRFCReply* r = m.connection.LastReply();
    EXPECT_EQ(r->NumericCode(), c.code) << c.input;
    EXPECT_EQ(r->TextCode(), c.textCode) << c.input;
    EXPECT_EQ(r->Text()->ToVector(), c.text) << c.input;
    m.connection.ReadReplyLines();  // nothing of the reply was left behind
    EXPECT_EQ(r->NumericCode(), 999) << c.input;
  }
}

// A reply whose code changes between its lines is a protocol error that
// closes the connection. Before, "250-peer", "251 odd line" ended at the 251
// and "250 AUTH LOGIN" was read as the answer to the next command: every
// answer after it came one step late.
TEST(RepliesInMemory, AReplyWhoseCodeChangesInsideItIsRefusedAndCloses) {
  const std::string longLine(200, 'x');
  struct {
    std::string input, error;
  } const cases[] = {
      {"250-peer\r\n251 odd line\r\n250 AUTH LOGIN\r\n",
       "The server changed its reply code inside one reply: \"250-peer\" was followed by \"251 odd line\"."},
      {"250-test\r\n550 changed\r\n",
       "The server changed its reply code inside one reply: \"250-test\" was "
       "followed by \"550 changed\"."},
      {"250-a\r\n250-b\r\n550-c\r\n250 d\r\n",
       "The server changed its reply code inside one reply: \"250-b\" was followed by \"550-c\"."},
      {"250-a\r\n" + longLine + "\r\n251 b\r\n", "The server changed its reply code inside one reply: \"" +
                                                     longLine.substr(0, 80) + "...\" was followed by \"251 b\"."},
  };
  for (const auto& c : cases) {
    MemoryConnection m(c.input + "999 sentinel\r\n", 1);
    try {
      m.connection.ReadReplyLines();
      ADD_FAILURE() << "accepted: " << c.input;
    } catch (const EIdReplyCodeChanged& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    EXPECT_FALSE(m.connection.Connected()) << c.input;
  }
}

// A reply is capped in lines and bytes, blank lines included; the cap closes
// the connection (a server that keeps sending "250-" once filled 600 MB).
TEST(RepliesInMemory, RepliesPastTheirCapsAreRefused) {
  const int maxLines = TIdTCPConnection::kMaxReplyLines;
  auto repeat = [](const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  };
  // Each line has 16006 bytes with its CRLF, below the line limit. 65 of them make 1040390 bytes
  // and fit, 66 make 1056396 and pass the cap of 1048576, long before the line cap counts.
  const std::string longLine = "250-" + std::string(16000, 'x') + "\r\n";
  struct {
    std::string input;
    const char* error;  // null: accepted
  } const cases[] = {
      {repeat("250-x\r\n", maxLines - 1) + "250 end\r\n", nullptr},
      {repeat("250-x\r\n", maxLines) + "250 end\r\n", "Reply too long: more than 1000 lines."},
      {repeat("\r\n", maxLines) + "250 end\r\n", "Reply too long: more than 1000 lines."},
      {repeat(longLine, 66) + "250 end\r\n", "Reply too long: more than 1048576 bytes."},
      {repeat("250-x\r\n", 100000), "Reply too long: more than 1000 lines."},
  };
  for (const auto& c : cases) {
    MemoryConnection m(c.input, 65536);
    if (c.error == nullptr) {
      m.connection.ReadReplyLines();
      // Every accepted line must be in the reply's text; nothing may be cut at the limit.
      EXPECT_EQ(m.connection.LastReply()->Text()->Count(), maxLines);
      continue;
    }
    try {
      m.connection.ReadReplyLines();
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const EIdReplyTooLong& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    EXPECT_FALSE(m.connection.Connected()) << c.error;
  }
}

TEST(RepliesInMemory, SendCommandChecksCodes) {
  MemoryConnection m("550 No such user\r\n251 forwarded\r\n354 go\r\n200 any\r\n", 1);
  try {
    m.connection.SendCommand("VRFY x", 250);
    FAIL();
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 550);
    // The message is the reply's text without its code, with a CRLF after the line.
    EXPECT_EQ(e.Message(), "No such user\r\n");
  }
  // The refused reply stays available after the exception.
  EXPECT_EQ(m.connection.LastReply()->NumericCode(), 550);
  // With a list, one matching code is enough; the call returns the code received. Without any
  // code, as for NOOP below, whatever reply comes is accepted.
  EXPECT_EQ(m.connection.SendCommand("RCPT TO:<a@b>", std::vector<int>{250, 251}), 251);
  EXPECT_EQ(m.connection.SendCommand("DATA", 354), 354);
  EXPECT_EQ(m.connection.SendCommand("NOOP"), 200);
  EXPECT_EQ(m.handler.Sent(), "VRFY x\r\nRCPT TO:<a@b>\r\nDATA\r\nNOOP\r\n");
}

TEST(RfcReply, PropertiesAndCopy) {
  TIdRFCReply r;
  r.SetTextCode("abc");
  EXPECT_EQ(r.NumericCode(), 0);
  r.SetNumericCode(421);
  EXPECT_EQ(r.TextCode(), "421");
  r.SetNumericCode(0);
  EXPECT_EQ(r.TextCode(), "421");  // only positive codes set the text
  r.ParseLines({"250-first", "250 last"});
  // The display name takes the code and the first text line, leaving out the others.
  EXPECT_EQ(r.DisplayName(), "250 first");
  TIdRFCReply copy;
  copy.Assign(&r);
  EXPECT_EQ(copy.NumericCode(), 250);
  EXPECT_EQ(copy.Text()->ToVector(), (std::vector<std::string>{"first", "last"}));
  TStringList other;
  // Assign accepts another reply but raises for an object of an unrelated class.
  EXPECT_THROW(copy.Assign(&other), EConvertError);
}

TEST(ConnectionInMemory, ReadBytesAsciiFilterAndWorkEvents) {
  MemoryConnection m(std::string("abcd\xE9\n", 6) + "xyz", 1);
  // The filter clears the top bit: 0xE9 becomes 0x69, the letter "i", so the line reads "abcdi".
  m.connection.SetASCIIFilter(true);
  std::vector<int> work;
  m.connection.OnWork = [&](TObject*, TWorkMode mode, std::int64_t count) {
    if (mode == wmRead) work.push_back(count);
  };
  // Work is reported only inside an open bracket, so it must be started before the reads.
  m.connection.StartWork(wmRead, 0);
  EXPECT_EQ(m.connection.ReadLine(), "abcdi");
  char dest[10] = {};
  EXPECT_THROW(m.connection.ReadBytes(dest, 10), EIdConnClosedGracefully);
  EXPECT_EQ(m.connection.InputBuffer()->Size(), 3);  // short data stays buffered
  m.connection.FinishWork(wmRead);
  // Work counts bytes taken from the buffer, not bytes received: 6 for the line with its LF, and
  // nothing for the 3 that the failed ReadBytes left behind.
  EXPECT_EQ(work, std::vector<int>{6});
}

// Lines are counted only inside a read bracket, also after a bracket of the
// connection's own (Capture) has ended inside the caller's, and again in a
// second bracket.
TEST(ConnectionInMemory, ReadsAreCountedInsideBracketsOnly) {
  MemoryConnection m("not counted\r\nline\r\n.\r\nafter\r\nagain\r\nlast\r\n", 4096);
  std::vector<int> work;
  m.connection.OnWork = [&](TObject*, TWorkMode mode, std::int64_t count) {
    if (mode == wmRead) work.push_back(static_cast<int>(count));
  };
  EXPECT_EQ(m.connection.ReadLine(), "not counted");
  m.connection.StartWork(wmRead, 0);
  EXPECT_EQ(m.connection.Capture(nullptr), 1);
  EXPECT_EQ(m.connection.ReadLine(), "after");
  m.connection.FinishWork(wmRead);
  EXPECT_EQ(work, (std::vector<int>{6, 9, 16}));
  EXPECT_EQ(m.connection.ReadLine(), "again");
  m.connection.StartWork(wmRead, 0);
  EXPECT_EQ(m.connection.ReadLine(), "last");
  m.connection.FinishWork(wmRead);
  EXPECT_EQ(work, (std::vector<int>{6, 9, 16, 6}));
}

TEST(ConnectionInMemory, CaptureWritesAndStreamHelpers) {
  MemoryConnection m("line one\r\n..dotted\r\n.\r\nnext\r\n", 1);
  TStringList lines;
  EXPECT_EQ(m.connection.Capture(&lines), 2);
  EXPECT_EQ(lines.ToVector(), (std::vector<std::string>{"line one", ".dotted"}));
  TIdRFCReply notAStream;
  EXPECT_THROW(m.connection.Capture(&notAStream, "never"), EIdObjectTypeNotSupported);

  MemoryConnection w("", 1, false);
  w.connection.WriteLine();
  w.connection.WriteInteger(0x01020304);
  TStringList out;
  out.Add("a");
  out.Add("");
  w.connection.WriteLines(&out, true);
  EXPECT_EQ(w.handler.Sent(), std::string("\r\n\x01\x02\x03\x04\0\0\0\x02"
                                          "a\r\n\r\n",
                                          15));

  std::vector<std::string> events;
  w.connection.OnWorkBegin = [&](TObject*, TWorkMode, std::int64_t total) {
    events.push_back("begin " + std::to_string(total));
  };
  w.connection.OnWorkEnd = [&](TObject*, TWorkMode) { events.push_back("end"); };
  TStringStream empty;
  w.connection.WriteStream(&empty);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
  TStringStream body(std::string(70000, 'z'));
  w.connection.SetSendBufferSize(32768);
  w.connection.WriteStream(&body);
  EXPECT_EQ(w.handler.Sent().size(), 15u + 70000u);

  TIdTCPStream tcp(&w.connection);
  WriteLineTo(&tcp, "via stream");
  EXPECT_EQ(w.handler.Sent().substr(w.handler.Sent().size() - 12), "via stream\r\n");
  EXPECT_EQ(tcp.Seek(0, soBeginning), -1);

  TStringStream text("one\r\ntwo\rthree\nfour");
  EXPECT_EQ(ReadLineFrom(&text), "one");
  EXPECT_EQ(ReadLineFrom(&text), "two");
  EXPECT_EQ(ReadLineFrom(&text), "three");
  EXPECT_EQ(ReadLineFrom(&text, 2), "fo");
  EXPECT_EQ(ReadLineFrom(&text), "ur");
  EXPECT_EQ(ReadLineFrom(&text, -1, false), "");
  try {
    ReadLineFrom(&text);
    FAIL();
  } catch (const EIdEndOfStream& e) {
    EXPECT_EQ(e.Message(), "End of stream: TStringStream at 19");
  }
}
