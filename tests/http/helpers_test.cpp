// The header line list, URL encoding, the stream encoder and the error texts.
#include <gtest/gtest.h>

#include <string>

#include "framework/streams.h"
#include "http/ex_string_list.h"
#include "http/nm_url.h"
#include "http/nm_uu_processor.h"
#include "http/powersock.h"
#include "tests/support/peer_process.h"

namespace {

// SetHeader rewrites the first line whose name matches, appends one when none does, and with an
// empty value removes the line or adds nothing. A request line such as "GET / HTTP/1.0" has no
// colon, so it matches no name and stays first.
TEST(ExStringList, SetHeaderAndIndexOfHeaderOnUnsortedList) {
  struct Case {
    std::vector<std::string> lines;
    std::string name, value;
    std::vector<std::string> expected;
  } cases[] = {
      // Names match without regard to case; the stored name is the given one.
      {{"GET / HTTP/1.0", "host: b"}, "Host", "a", {"GET / HTTP/1.0", "Host: a"}},
      {{"GET / HTTP/1.0"}, "Cookie", "", {"GET / HTTP/1.0"}},
      {{"A: 1", "Cookie: x", "B: 2"}, "cookie", "", {"A: 1", "B: 2"}},
      {{"A: 1"}, "B", "2", {"A: 1", "B: 2"}},
      // Set twice: keeps its first place, holds the last value.
      {{"Host: a", "X: 1", "Host: b"}, "Host", "c", {"Host: c", "X: 1", "Host: b"}},
      // The name is the text before the first colon, not trimmed.
      {{"Host : a"}, "Host", "z", {"Host : a", "Host: z"}},
  };
  for (const Case& c : cases) {
    TExStringList list;
    for (const auto& l : c.lines) list.Add(l);
    list.SetHeader(c.name, c.value);
    EXPECT_EQ(list.ToVector(), c.expected) << c.name << "=" << c.value;
  }
  TExStringList list;
  list.Add("Host:x");
  EXPECT_EQ(list.IndexOfHeader("Host"), 0);  // no blank needed after the colon
  list.Clear();
  list.Add("Host x");
  EXPECT_EQ(list.IndexOfHeader("Host"), -1);  // no colon, no name
}

TEST(ExStringList, SortedListIsSearchedByHalvesAndStaysSorted) {
  TExStringList list;
  list.SetSorted(true);
  EXPECT_EQ(list.IndexOfHeader("A"), -1);
  for (const char* l : {"Delta: 4", "alpha: 1", "Charlie: 3", "bravo: 2", "Echo: 5"}) list.Add(l);
  for (const char* n : {"ALPHA", "bravo", "charlie", "Delta", "echo"}) EXPECT_GE(list.IndexOfHeader(n), 0) << n;
  EXPECT_EQ(list.IndexOfHeader("Foxtrot"), -1);
  EXPECT_EQ(list.IndexOfHeader("Aardvark"), -1);
  list.SetHeader("Charlie", "33");
  list.SetHeader("Beta", "b");
  EXPECT_EQ(list.ToVector(),
            (std::vector<std::string>{"alpha: 1", "Beta: b", "bravo: 2", "Charlie: 33", "Delta: 4", "Echo: 5"}));
}

TEST(NMURL, UrlEncode) {
  TNMURL url(nullptr);
  EXPECT_EQ(url.UrlEncode(std::string("a b&c=d/\xe9")), "a+b%26c%3Dd%2F%E9");
  // These four marks are escaped as well, although RFC 3986 leaves them unreserved.
  EXPECT_EQ(url.UrlEncode("-_.~"), "%2D%5F%2E%7E");
  // The length 3 is given because a plain literal would end at its leading zero byte.
  EXPECT_EQ(url.UrlEncode(std::string("\0\n\xff", 3)), "%00%0A%FF");
  url.SetInputString("x y");
  EXPECT_EQ(url.EncodedInput(), "x+y");
  // No 64 KiB limit on the text.
  EXPECT_EQ(url.UrlEncode(std::string(70000, ' ')).size(), 70000u);
}

// Encodes `data` in one go through streams that live only for this call. With `events` set, the
// two handlers add to the caller's counter, which therefore has to start at 0.
std::string Encode(UUMethods method, const std::string& data, int* events = nullptr) {
  TStringStream in(data);
  TStringStream out;
  TNMUUProcessor p(nullptr);
  p.SetMethod(method);
  p.SetInputStream(&in);
  p.SetOutputStream(&out);
  if (events) {
    p.OnBeginEncode = [events](TObject*) { *events += 1; };
    // The weights tell the cases apart: begin adds 1 and end adds 10 with the output at its start,
    // or 1000 anywhere else, so a missing rewind would give 1001 instead of 11.
    p.OnEndEncode = [events, &out](TObject*) { *events += out.Position() == 0 ? 10 : 1000; };
  }
  p.EncodeStream();
  return out.DataString();
}

TEST(NMUUProcessor, KnownAnswers) {
  EXPECT_EQ(Encode(uuMime, "abc"), "YWJj\r\n");
  EXPECT_EQ(Encode(uuMime, "ab"), "YWI=\r\n");
  EXPECT_EQ(Encode(uuMime, "a"), "YQ==\r\n");
  EXPECT_EQ(Encode(uuMime, ""), "");
  // Unlike MIME, uuencoding closes with a line for zero bytes, so even empty input gives output.
  EXPECT_EQ(Encode(uuCode, ""), "`\r\n");
  std::string two = Encode(uuMime, std::string(46, 'x'));
  // A line holds 45 bytes, which become 60 characters and CR LF. The 46th byte makes a second line
  // of 4 characters and CR LF, 68 in all, and that line starts at offset 62.
  EXPECT_EQ(two.size(), 60u + 2 + 4 + 2);
  EXPECT_EQ(two.substr(62), "eA==\r\n");
  int events = 0;
  Encode(uuMime, "abc", &events);
  EXPECT_EQ(events, 11);  // begin, then end with the output rewound
}

// Python's base64 and binascii read what we write.
TEST(NMUUProcessor, IndependentDecoderReadsItBack) {
  std::string data;
  // The script builds the same bytes by the same formula, so both must change together. 1000 bytes
  // fill 22 lines of 45 and leave 10, which also covers a short last line and, as 10 is no
  // multiple of 3, the padding.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37 + i / 7) & 0xff);
  std::string mime = Encode(uuMime, data);
  std::string uu = Encode(uuCode, data);
  std::string script =
      "import sys,base64,binascii\n"
      "raw=sys.stdin.buffer.read()\n"
      "mime,uu=raw.split(b'|SPLIT|')\n"
      "data=bytes(((i*37+i//7)&255) for i in range(1000))\n"
      "lines=mime.split(b'\\r\\n')\n"
      "assert lines[-1]==b'' and all(len(l)<=60 for l in lines)\n"
      "assert base64.b64decode(mime)==data\n"
      "ul=uu.split(b'\\r\\n')\n"
      "assert ul[-1]==b'' and ul[-2]==b'`'\n"
      "out=b''.join(binascii.a2b_uu(l) for l in ul[:-2])\n"
      "assert out==data\n"
      "print('ok')\n";
  // Both encodings travel in one input. The marker cannot occur in either, since '|' is in neither
  // alphabet.
  EXPECT_EQ(testsupport::PeerProcess::RunPython(script, mime + "|SPLIT|" + uu), "ok\n");
}

TEST(Powersock, ErrorTexts) {
  TPowersock sock(nullptr);
  EXPECT_EQ(sock.ErrorText(10061), "10061:Connection refused");
  EXPECT_EQ(sock.ErrorText(12345), "Unknown Error No. 12345");
  EXPECT_EQ(sock.ErrorText(0), "");
  EXPECT_EQ(sock.ErrorText(10035), "10035:Operation would block");
  EXPECT_EQ(sock.ErrorText(11003), "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP");
  EXPECT_EQ(sock.ErrorText(10065), "10065:No route to Host");
  EXPECT_EQ(sock.ErrorText(10090), "Unknown Error No. 10090");
  int known = 0;
  // Counts the numbers that have a text of their own, so an entry lost from or added to the table
  // shows up even where no line above names it.
  for (int n = 10000; n < 11100; ++n)
    if (sock.ErrorText(n).find("Unknown") == std::string::npos) ++known;
  EXPECT_EQ(known, 50);
}

}  // namespace
