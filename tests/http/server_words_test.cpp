// What a server's answer may make the client do: redirections to foreign
// schemes and to locations longer than the client holds, and bodies in the
// chunked transfer coding, against scripted servers; the decoder alone over
// every split of its input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/sysutils.h"
#include "http/chunked_decoder.h"
#include "http/nm_http.h"
#include "platform/system.h"
#include "tests/http/http_peers.h"

using httptest::Raises;
using httptest::Reply;
using httptest::ScriptServer;

namespace {

// Get has returned: a request it made has reached its server by then.
constexpr auto kNoRequest = std::chrono::milliseconds(300);

std::string Redirect(const std::string& location, const std::string& status = "302 Found") {
  return "HTTP/1.0 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

std::string Chunked(const std::string& chunks, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// Before, every one of these was fetched as http: file:///etc/passwd as
// "GET /etc/passwd" from the host that answered, the others as an HTTP
// request to their port (21 or 70 by default, or the one they name).
TEST(HttpRedirects, ForeignSchemesAreRefusedAndNothingIsSent) {
  ScriptServer other({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nother"}});
  const std::string there = "127.0.0.1:" + std::to_string(other.Port());
  const std::string locations[] = {
      "file:///etc/passwd",   "FILE://localhost/etc/passwd", "ftp://" + there + "/x", "gopher://" + there + "/1",
      "ws://" + there + "/q", "mailto:quotes@example.com",   "javascript:alert(1)",
  };
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    ScriptServer quotes({Reply{.raw = Redirect(location)}, Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nsecond"}});
    TNMHTTP http(nullptr);
    http.SetAllowSecure(true);
    EXPECT_EQ(Raises<ESockError>([&] { http.Get(quotes.Url("/notowania/ind_warset.shtml")); }),
              "Redirect to an unsupported scheme refused: " + location);
    EXPECT_FALSE(http.Connected());
    EXPECT_NE(quotes.NextRequest().find("GET /notowania/ind_warset.shtml"), std::string::npos);
    EXPECT_EQ(quotes.NextRequest(kNoRequest), "");  // not the same host again
  }
  EXPECT_EQ(other.NextRequest(kNoRequest), "");  // nor the port one named
  // http and https, and references without a scheme, are still followed.
  ScriptServer quotes({Reply{.raw = Redirect("HTTP://" + there + "/x")}});
  TNMHTTP http(nullptr);
  http.Get(quotes.Url("/"));
  EXPECT_EQ(http.Body(), "other");
}

// A location longer than RedirectLocation holds (256 bytes) was cut and the
// cut URL followed; one that resolves to a path over the 256 bytes a
// request takes was requested cut. Both are refused now.
TEST(HttpRedirects, LocationsTooLongToHoldAreRefusedNotCut) {
  const std::string longPath = "/" + std::string(59999, 'p');
  ScriptServer quotes({Reply{.raw = Redirect(longPath)}});
  TNMHTTP http(nullptr);
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(quotes.Url("/q")); }),
            "Redirect location too long to follow (60000 bytes, at most 256)");
  quotes.NextRequest();
  EXPECT_EQ(quotes.NextRequest(kNoRequest), "");

  // 250 bytes relative to a base path of 20: 270 once resolved.
  ScriptServer relative({Reply{.raw = Redirect(std::string(250, 'r'))}});
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(relative.Url("/abcdefghijklmnopqr/x")); }),
            "Redirect location too long to follow (a path of 270 bytes, at most 256)");
  relative.NextRequest();
  EXPECT_EQ(relative.NextRequest(kNoRequest), "");

  // 256 bytes are held and followed whole.
  const std::string fits = "/" + std::string(255, 'f');
  ScriptServer edge({Reply{.raw = Redirect(fits)}, Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nwhole"}});
  http.Get(edge.Url("/q"));
  EXPECT_EQ(http.Body(), "whole");
  edge.NextRequest();
  EXPECT_EQ(edge.NextRequest().substr(0, fits.size() + 5), "GET " + fits + " ");
}

const char kPage[] = "<p>WIG20 2345,67 +0,12%</p>";

// A chunked body is decoded (RFC 9112, 7.1): sizes in hexadecimal, any
// extensions, a trailer, line ends of LF alone, a Content-Length beside it,
// and the bytes trickled one by one. Before, Body held the framing
// ("1b\r\n<p>WIG20 ...\r\n0\r\n\r\n").
TEST(HttpChunked, BodiesAreDecodedInMemoryAndIntoTheFile) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::string page(kPage);
  const Case cases[] = {
      {"one chunk", Reply{.raw = Chunked("1b\r\n" + page + "\r\n0\r\n\r\n")}},
      {"chunks, upper-case hex, leading zeros",
       Reply{.raw = Chunked("0A\r\n" + page.substr(0, 10) + "\r\n0011\r\n" + page.substr(10) + "\r\n000\r\n\r\n")}},
      {"extensions and a trailer",
       Reply{.raw = Chunked("5 ; name=\"va;l\"\r\n" + page.substr(0, 5) + "\r\n16;x\r\n" + page.substr(5) +
                            "\r\n0;last\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n")}},
      {"LF line ends", Reply{.raw = Chunked("1b\n" + page + "\n0\n\n")}},
      {"Content-Length beside it",
       Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ntransfer-encoding:  Chunked \r\n\r\n1b\r\n" + page +
                    "\r\n0\r\n\r\n"}},
      {"trickled", Reply{.raw = Chunked("3\r\n" + page.substr(0, 3) + "\r\n18\r\n" + page.substr(3) + "\r\n0\r\n\r\n"),
                         .mode = "trickle",
                         .delay = 0.001}},
      // What follows the last chunk is no part of the page.
      {"bytes after the end", Reply{.raw = Chunked("1b\r\n" + page + "\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n\r\nmore")}},
  };
  const std::string file = platform::GetTempFileName(platform::GetTempPath(), "tvk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({c.reply});
    TNMHTTP http(nullptr);
    http.Get(server.Url("/p"));
    EXPECT_EQ(http.ReplyCode(), 200);
    EXPECT_EQ(http.Body(), page);
    EXPECT_FALSE(http.Connected());

    http.SetInputFileMode(true);
    http.SetBody(file);
    http.Get(server.Url("/p"));
    EXPECT_EQ(httptest::ReadFile(file), page);
  }
  std::remove(file.c_str());

  // The body ends with its last chunk: a server that keeps the connection
  // open after it is not waited for.
  ScriptServer open({Reply{.raw = Chunked("1b\r\n" + page + "\r\n0\r\n\r\n"), .mode = "endless", .fill = "\r\n"}});
  TNMHTTP http(nullptr);
  http.SetTimeOut(10000);
  const auto start = platform::GetTickCount64();
  http.Get(open.Url("/p"));
  EXPECT_EQ(http.Body(), page);
  EXPECT_LT(platform::GetTickCount64() - start, 5000u);

  // A HEAD answer and a 204 carry no body, whatever their framing says.
  ScriptServer head({Reply{.raw = Chunked("")}, Reply{.raw = Chunked("", "204 No Content")}});
  http.Head(head.Url("/p"));
  EXPECT_EQ(http.Body(), "");
  http.Get(head.Url("/p"));
  EXPECT_EQ(http.ReplyCode(), 204);
}

// A broken chunk stream, one that ends before its last chunk, bodies and
// trailers over their caps, and codings the client cannot undo fail the
// transaction; Body keeps what was decoded.
TEST(HttpChunked, MalformedCutOrOversizedStreamsFail) {
  struct Case {
    const char* name;
    std::string raw;
    const char* failure;
    const char* body;
  };
  const Case cases[] = {
      {"no size", Chunked("\r\nabc\r\n0\r\n\r\n"),
       "Malformed chunked body: a chunk size line without a hexadecimal size", ""},
      {"size not hexadecimal", Chunked("g\r\nabc\r\n0\r\n\r\n"),
       "Malformed chunked body: a chunk size line without a hexadecimal size", ""},
      {"negative size", Chunked("-3\r\nabc\r\n0\r\n\r\n"),
       "Malformed chunked body: a chunk size line without a hexadecimal size", ""},
      {"junk after the size", Chunked("3x\r\nabc\r\n0\r\n\r\n"),
       "Malformed chunked body: a chunk size followed by something else than an extension", ""},
      {"data longer than its size", Chunked("3\r\nabcd\r\n0\r\n\r\n"),
       "Malformed chunked body: chunk data longer than its size", "abc"},
      {"CR without LF", Chunked("3\r\nabc\rX0\r\n\r\n"), "Malformed chunked body: a CR without its LF", "abc"},
      {"size too large", Chunked("10000000000000000\r\nabc"), "Malformed chunked body: a chunk size too large", ""},
      {"size line too long", Chunked("3;" + std::string(5000, 'e') + "\r\nabc\r\n0\r\n\r\n"),
       "Malformed chunked body: a chunk size line longer than 4096 bytes", ""},
      {"ends inside a chunk", Chunked("10\r\nabc"),
       "Response body cut short: the chunked body ended before its last chunk", "abc"},
      {"ends before the last chunk", Chunked("3\r\nabc\r\n"),
       "Response body cut short: the chunked body ended before its last chunk", "abc"},
      {"ends inside the trailer", Chunked("3\r\nabc\r\n0\r\nX-T: 1\r\n"),
       "Response body cut short: the chunked body ended before its last chunk", "abc"},
      {"body over its cap", Chunked("400\r\n" + std::string(1024, 'b') + "\r\n0\r\n\r\n"),
       "Response body longer than 1000 bytes", nullptr},
      {"trailer over its cap", Chunked("3\r\nabc\r\n0\r\nX-T: " + std::string(3000, 't') + "\r\n\r\n"),
       "Response trailer longer than 2048 bytes", "abc"},
      {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "Unsupported transfer coding: gzip, chunked", ""},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "Unsupported transfer coding: chunked, chunked", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({Reply{.raw = c.raw}});
    TNMHTTP http(nullptr);
    http.SetBody("");
    http.SetMaxBodySize(1000);
    http.SetMaxHeaderSize(2048);
    bool succeeded = false;
    http.OnSuccess = [&](CmdType) { succeeded = true; };
    EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/p")); }), c.failure);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(http.Body(), c.body ? std::string(c.body) : std::string(1000, 'b'));
    EXPECT_FALSE(http.Connected());
  }
}

// Every split of one chunked stream into two pieces decodes to the same
// bytes, and the end is found where it is.
TEST(HttpChunked, DecoderTakesItsInputInAnyPieces) {
  const std::string stream = "4;a=b\r\nWIG2\r\n0000B \r\n0 2345,67 +\r\n1\nx\n0\r\nT: 1\r\n\r\nafter";
  const std::string end = "after";
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    TChunkedDecoder decoder;
    std::string out;
    auto keep = [&](const char* data, std::size_t size) { out.append(data, size); };
    std::size_t used = decoder.Feed(stream.data(), split, keep);
    if (!decoder.Done()) used += decoder.Feed(stream.data() + split, stream.size() - split, keep);
    EXPECT_TRUE(decoder.Done());
    EXPECT_EQ(out, "WIG20 2345,67 +x");
    EXPECT_EQ(used, stream.size() - end.size());
  }
}

}  // namespace
