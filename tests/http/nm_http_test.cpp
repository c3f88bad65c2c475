// The HTTP transaction against scripted servers: request bytes, responses,
// redirections, cookies, failures and the bounds of this implementation.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/exception.h"
#include "framework/streams.h"
#include "framework/sysutils.h"
#include "http/nm_http.h"
#include "platform/system.h"
#include "tests/http/http_peers.h"

using httptest::Raises;
using httptest::Reply;
using httptest::ScriptServer;

namespace {

const char kAccept1[] = "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n";
const char kAccept2[] = "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const char kForm[] = "Content-type: application/x-www-form-urlencoded\r\n";

struct Stop {};

// What the component would send, taken in OnAboutToSend (before connecting).
struct Planned {
  std::string host, targetUrl, requestPath, lines;
  int port = 0;
};

Planned Plan(TNMHTTP& http, const std::string& url) {
  Planned p;
  http.OnAboutToSend = [&](TObject*) {
    p = Planned{http.Host(), http.TargetUrl(), http.RequestPath(), http.RequestLines()->Text(), http.Port()};
    throw Stop{};
  };
  try {
    http.Get(url);
  } catch (const Stop&) {
  }
  http.OnAboutToSend = nullptr;
  return p;
}

TEST(HttpRequest, UrlsMakeTheseRequests) {
  struct Case {
    std::string url, startHost;
    int startPort;
    std::string proxy;
    std::string host;
    int port;
    std::string targetUrl, firstLines;
  } cases[] = {
      {"http://host", "", 0, "", "host", 80, "http://host/", "GET / HTTP/1.0\r\nHost: host\r\n"},
      {"http://host/", "", 0, "", "host", 80, "http://host/", "GET / HTTP/1.0\r\nHost: host\r\n"},
      {"http://host:8080/x", "", 0, "", "host", 8080, "http://host:8080/x", "GET /x HTTP/1.0\r\nHost: host\r\n"},
      {"host/x", "", 0, "", "host", 80, "host/x", "GET /x HTTP/1.0\r\nHost: host\r\n"},
      {"/other", "host", 8081, "", "host", 8081, "/other", "GET /other HTTP/1.0\r\nHost: host\r\n"},
      {"ftp://host/f", "", 0, "", "host", 21, "ftp://host/f", "GET /f HTTP/1.0\r\nHost: host\r\n"},
      {"gopher://host/", "", 0, "", "host", 70, "gopher://host/", "GET / HTTP/1.0\r\nHost: host\r\n"},
      {"http://host/p", "", 0, "proxyhost", "host", 80, "http://host/p",
       "GET http://host/p HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: host\r\n"},
      // IPv6 addresses in brackets: Host without them, the header with them.
      {"http://[2001:db8::1]:8080/x", "", 0, "", "2001:db8::1", 8080, "http://[2001:db8::1]:8080/x",
       "GET /x HTTP/1.0\r\nHost: [2001:db8::1]\r\n"},
      {"http://[::1]", "", 0, "", "::1", 80, "http://[::1]/", "GET / HTTP/1.0\r\nHost: [::1]\r\n"},
      {"http://[2001:DB8::A]/q?t=09:00", "", 0, "", "2001:DB8::A", 80, "http://[2001:DB8::A]/q?t=09:00",
       "GET /q?t=09:00 HTTP/1.0\r\nHost: [2001:DB8::A]\r\n"},
      {"http://[::ffff:192.0.2.1]:81/", "", 0, "", "::ffff:192.0.2.1", 81, "http://[::ffff:192.0.2.1]:81/",
       "GET / HTTP/1.0\r\nHost: [::ffff:192.0.2.1]\r\n"},
      {"[::1]:81/x", "", 0, "", "::1", 81, "[::1]:81/x", "GET /x HTTP/1.0\r\nHost: [::1]\r\n"},
      {"/other", "::1", 8081, "", "::1", 8081, "/other", "GET /other HTTP/1.0\r\nHost: [::1]\r\n"},
      {"http://[::1]:8080/p", "", 0, "proxyhost", "::1", 8080, "http://[::1]:8080/p",
       "GET http://[::1]:8080/p HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: [::1]\r\n"},
  };
  for (const Case& c : cases) {
    TNMHTTP http(nullptr);
    http.SetHost(c.startHost);
    http.SetPort(c.startPort);
    http.SetProxy(c.proxy);
    http.SetProxyPort(3128);
    Planned p = Plan(http, c.url);
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.targetUrl, c.targetUrl) << c.url;
    EXPECT_EQ(p.lines, c.firstLines + kAccept1 + kAccept2 + kForm) << c.url;
  }
  TNMHTTP http(nullptr);
  Planned p = Plan(http, "http://host/" + std::string(299, 'p'));
  EXPECT_EQ(p.requestPath, "/" + std::string(255, 'p'));
  EXPECT_EQ(Raises<Exception>([&] { http.Get("https://host/"); }), "HTTP Secure Socket is not supported");
  EXPECT_EQ(Raises<Exception>([&] { http.Get(""); }), "Empty URL");
  EXPECT_EQ(Raises<EConvertError>([&] { http.Get("http://host:8o/"); }), "'8o' is not a valid integer value");
  // A number that is no port would reach the socket cut to 16 bits.
  for (const char* port : {"-2", "65616"}) {
    EXPECT_EQ(Raises<EConvertError>([&] { http.Get("http://host:" + std::string(port) + "/"); }),
              "'" + std::string(port) + "' is not a valid port number");
  }
  EXPECT_EQ(Plan(http, "http://host:65535/").port, 65535);

  // Brackets that hold no IPv6 address, or are followed by more than a
  // port, fail before connecting, as a bad port does.
  for (const char* url : {"http://[::1/", "http://[::1]x/", "http://[fe80::1%25eth0]/", "http://[]/",
                          "http://[example.org]/", "http://[::1]]/"}) {
    const std::string authority = std::string(url).substr(7, std::string(url).size() - 8);
    EXPECT_EQ(Raises<EConvertError>([&] { http.Get(url); }),
              "'" + authority + "' is not an IPv6 address in brackets with an optional port")
        << url;
  }
  EXPECT_EQ(Raises<EConvertError>([&] { http.Get("http://[::1]:99999/"); }), "'99999' is not a valid port number");
  EXPECT_EQ(Raises<EConvertError>([&] { http.Get("http://[::1]:8o/"); }), "'8o' is not a valid integer value");
  EXPECT_EQ(Raises<EConvertError>([&] { http.Get("http://user@[::1]/"); }),
            "A user name or password in the URL is not supported (set UserId and Password): http://user@[::1]/");
}

TEST(HttpRequest, HeaderInfoLinesAndBasicAuthorization) {
  TNMHTTP http(nullptr);
  THeaderInfo* info = http.HeaderInfo();
  info->SetLocalProgram("Tervolin");
  info->SetLocalMailAddress("me@example.org");
  info->SetCookie("a=1");
  info->SetReferer("http://ref/");
  info->SetUserId("user");
  Planned p = Plan(http, "http://h/");
  EXPECT_EQ(p.lines, std::string("GET / HTTP/1.0\r\nHost: h\r\n") + kAccept1 + kAccept2 +
                         "User-Agent: Tervolin\r\nFrom: me@example.org\r\nCookie: a=1\r\nReferer: http://ref/\r\n" +
                         kForm);
  info->SetPassword("pass");
  EXPECT_NE(Plan(http, "http://h/").lines.find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  // Credentials longer than one encoded line still make one header line.
  info->SetUserId(std::string(60, 'u'));
  std::string lines = Plan(http, "http://h/").lines;
  std::string::size_type at = lines.find("Authorization: Basic ");
  ASSERT_NE(at, std::string::npos);
  std::string value = lines.substr(at + 21, lines.find("\r\n", at) - at - 21);
  EXPECT_EQ(testsupport::PeerProcess::RunPython("import sys,base64\nprint(base64.b64decode(sys.stdin.read()).decode())",
                                                value),
            std::string(60, 'u') + ":pass\n");
}

TEST(HttpTransaction, ExactRequestBytesOfTheApplicationsGet) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nquote"}});
  TNMHTTP http(nullptr);
  http.Get(server.Url("/notowania/ind_warset.shtml"));
  EXPECT_EQ(server.NextRequest(),
            "GET /notowania/ind_warset.shtml HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
            "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n"
            "\r\n");
  EXPECT_EQ(http.Body(), "quote");
}

TEST(HttpTransaction, SuccessFailureAndEmptyResponses) {
  std::string body(1000, 'b');
  for (int i = 0; i < 1000; ++i) body[i] = static_cast<char>('a' + i % 26);
  ScriptServer server({
      Reply{.raw = "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Length: 1000\r\n\r\n" + body},
      Reply{.raw = "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<h1>gone</h1>"},
      Reply{.mode = "close"},
      Reply{.raw = "HTTP/1.0 404\r\n\r\nbare"},
  });
  TNMHTTP http(nullptr);
  std::vector<std::string> events;
  http.OnSuccess = [&](CmdType c) { events.push_back("success " + IntToStr(c)); };
  http.OnFailure = [&](CmdType c) { events.push_back("failure " + IntToStr(c)); };
  http.SetReportLevel(2);
  http.Get(server.Url("/a"));
  EXPECT_EQ(http.ReplyCode(), 200);
  EXPECT_EQ(http.Header(), "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Length: 1000\r\n\r\n");
  EXPECT_EQ(http.Body(), body);
  EXPECT_EQ(http.DeclaredLength(), 1000);
  EXPECT_EQ(http.StatusText(), "Transaction Completed");
  EXPECT_FALSE(http.Connected());

  http.Head(server.Url("/b"));  // an error status is no failure
  EXPECT_EQ(http.ReplyCode(), 404);
  EXPECT_EQ(http.Body(), "<h1>gone</h1>");

  http.Get(server.Url("/c"));  // closed without an answer: status 0 counts as success
  EXPECT_EQ(http.ReplyCode(), 0);
  EXPECT_EQ(http.Header(), "");
  EXPECT_EQ(http.Body(), "");

  http.Get(server.Url("/d"));  // no reason phrase: still the code, not 0 (a success)
  EXPECT_EQ(http.ReplyCode(), 404);
  EXPECT_EQ(events, (std::vector<std::string>{"success 0", "failure 2", "success 0", "failure 0"}));
}

// A status code is three digits. Before, the code wrapped at 65536
// ("65736" was 200, a success) and what was no number was 0 (a success
// too); now such a status line fails the transaction, nothing reported as
// a success, the line kept in Header, the body not read.
TEST(HttpFailures, StatusCodeIsExactlyThreeDigits) {
  const char* const malformed[] = {
      "HTTP/1.0 65736 Server Error", "HTTP/1.0 2000 OK", "HTTP/1.0 20 OK",  "HTTP/1.0 200x OK",
      "HTTP/1.0 0x1F4 Odd",          "HTTP/1.0  200 OK", "HTTP/1.0 +20 OK", "HTTP/1.0",
  };
  for (const char* status : malformed) {
    SCOPED_TRACE(status);
    ScriptServer server({Reply{.raw = std::string(status) + "\r\nContent-Type: text/html\r\n\r\npage"}});
    TNMHTTP http(nullptr);
    bool succeeded = false;
    http.OnSuccess = [&](CmdType) { succeeded = true; };
    EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/")); }), std::string("Malformed status line: ") + status);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(http.ReplyCode(), 0);
    EXPECT_EQ(http.Header(), std::string(status) + "\r\n");
    EXPECT_FALSE(http.Connected());
  }
  const struct {
    const char* status;
    int code;
  } good[] = {{"HTTP/1.0 200", 200}, {"HTTP/1.1 204 No Content", 204}, {"HTTP/1.0 599 Odd", 599}, {"x 000 y", 0}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.status);
    ScriptServer server({Reply{.raw = std::string(c.status) + "\r\n\r\n"}});
    TNMHTTP http(nullptr);
    http.Get(server.Url("/"));
    EXPECT_EQ(http.ReplyCode(), c.code);
  }
}

// A body longer than announced is taken whole; one shorter fails, and what
// came is kept.
TEST(HttpTransaction, AnnouncedLengthNeitherLimitsNorBreaksTheBody) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", .pad = 1000},
                       Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 999999999999999\r\n\r\nshort"}});
  TNMHTTP http(nullptr);
  http.Get(server.Url("/less"));
  EXPECT_EQ(http.Body(), std::string(1000, 'x'));
  EXPECT_EQ(http.DeclaredLength(), 5);
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/more")); }),
            "Response body cut short: 5 of 999999999999999 bytes");
  EXPECT_FALSE(http.Connected());
  EXPECT_EQ(http.Body(), "short");
  EXPECT_EQ(http.DeclaredLength(), 999999999999999LL);
  // The room reserved for the announced length is bounded, and given back.
  EXPECT_LT(http.Body().capacity(), 1u << 20);
}

// Bytes are received straight into the body's room while it has some and
// through the component's buffer otherwise, and a file is written in whole
// blocks: a body in uneven pieces, announced shorter than it is, exactly or
// not at all, capped or streamed to a file, keeps every byte in its place,
// and between two pieces the body holds exactly what came.
TEST(HttpTransaction, BodyInUnevenPiecesIsKeptInOrderWhereverItLands) {
  std::string pattern;  // 61 bytes: a piece out of place shifts it
  for (int i = 0; i < 61; ++i) pattern += static_cast<char>('!' + i);
  const int size = 61 * 5000;  // 305,000 bytes, not a multiple of 64 KiB
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += pattern;
  struct Case {
    const char* name;
    std::string length;  // the Content-Length sent, empty: none
    long long cap;       // MaxBodySize
    bool toFile;
    const char* failure;
  };
  const Case cases[] = {
      {"announced shorter than it is", "70000", 0, false, ""},
      {"announced exactly", std::to_string(size), 0, false, ""},
      {"not announced", "", 0, false, ""},
      {"capped inside a block", std::to_string(size), 100003, false, "Response body longer than 100003 bytes"},
      {"capped at a block's end", "", 131072, false, "Response body longer than 131072 bytes"},
      {"into a file", "70000", 0, true, ""},
  };
  const std::string file = platform::GetTempFileName(platform::GetTempPath(), "tvp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head =
        "HTTP/1.0 200 OK\r\n" + (c.length.empty() ? std::string() : "Content-Length: " + c.length + "\r\n") + "\r\n";
    ScriptServer server(
        {Reply{.raw = head, .mode = "trickle", .delay = 0.001, .piece = 7001, .pad = 5000, .padChar = pattern}});
    TNMHTTP http(nullptr);
    http.SetMaxBodySize(c.cap);
    http.SetInputFileMode(c.toFile);
    if (c.toFile) http.SetBody(file);
    int packets = 0;
    bool inStep = true;
    http.OnPacketRecvd = [&](TObject*) {
      ++packets;
      if (c.toFile) return;
      const std::string& body = http.Body();
      inStep = inStep && static_cast<long long>(body.size()) == http.ReceivedCount() &&
               body == expected.substr(0, body.size());
    };
    if (*c.failure) {
      EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/p")); }), c.failure);
      EXPECT_TRUE(http.Body() == expected.substr(0, static_cast<std::size_t>(c.cap)));
    } else {
      http.Get(server.Url("/p"));
      EXPECT_TRUE((c.toFile ? httptest::ReadFile(file) : http.Body()) == expected);
      EXPECT_EQ(http.ReceivedCount(), size);
    }
    EXPECT_GT(packets, 1);
    EXPECT_TRUE(inStep);
  }
  std::remove(file.c_str());
}

// A body streamed to its file keeps what came before a time-out or a
// cancel, though the file is written in whole blocks.
TEST(HttpFailures, BodyCutByTheTimeOutOrACancelKeepsWhatCameInTheFile) {
  const std::string file = platform::GetTempFileName(platform::GetTempPath(), "tvt");
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "time-out");
    // The first piece, then a pause far longer than the time-out.
    ScriptServer server({Reply{
        .raw = head, .mode = "trickle", .delay = 5, .piece = static_cast<int>(head.size()) + 100000, .pad = 200000}});
    TNMHTTP http(nullptr);
    http.SetTimeOut(300);
    http.SetInputFileMode(true);
    http.SetBody(file);
    if (cancel)
      http.OnPacketRecvd = [&](TObject*) {
        if (http.ReceivedCount() == 100000) http.Cancel();
      };
    EXPECT_EQ(Raises<EAbortError>([&] { http.Get(server.Url("/p")); }), "Socket capture aborted");
    EXPECT_EQ(http.TimedOut(), !cancel);
    EXPECT_TRUE(httptest::ReadFile(file) == std::string(100000, 'x'));
  }
  std::remove(file.c_str());
}

TEST(HttpFailures, ResponseHeaderAndBodyAreCappedInMemory) {
  const int cap = 100000;
  ScriptServer server({
      // Header lines that never end, 15 bytes each, 450,000 bytes in all.
      Reply{.raw = "HTTP/1.0 200 OK\r\n", .pad = 30000, .padChar = "X-Filler: abc\r\n"},
      // Blank lines without end: after the first they are body.
      Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n", .pad = cap, .padChar = "\r\n"},
      Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n", .pad = cap},
      Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n", .pad = cap + 1},
  });
  TNMHTTP http(nullptr);
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/header")); }), "Response header longer than 262144 bytes");
  EXPECT_FALSE(http.Connected());
  EXPECT_LE(http.Header().size(), 262144u);

  EXPECT_EQ(http.MaxBodySize(), 64LL << 20);
  http.SetMaxBodySize(cap);
  const std::string tooLong = "Response body longer than 100000 bytes";
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/blank-lines")); }), tooLong);
  EXPECT_EQ(http.Body().size(), static_cast<size_t>(cap));  // what came first stays
  EXPECT_FALSE(http.Connected());

  // The cap itself is allowed (the body then falls short of the 1 GiB
  // announced); the announcement reserves no more.
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/exactly")); }),
            "Response body cut short: 100000 of 1073741824 bytes");
  EXPECT_EQ(http.Body(), std::string(cap, 'x'));
  EXPECT_LE(http.Body().capacity(), static_cast<size_t>(cap) + 65536);
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/one-more")); }), tooLong);

  // 0: no cap, for a caller that wants large bodies in memory.
  http.SetMaxBodySize(0);
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/one-more")); }),
            "Response body cut short: 100001 of 1073741824 bytes");
  EXPECT_EQ(http.Body().size(), static_cast<size_t>(cap + 1));
}

TEST(HttpTransaction, RedirectionsCarryTheCookieAndFollowRelativeLocations) {
  ScriptServer server({
      Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{port}/y\r\nSet-Cookie: a=1\r\n\r\n"},
      Reply{.raw = "HTTP/1.0 301 Moved\r\nLocation: z.html\r\n\r\n"},
      Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: /abs/w\r\n\r\n"},
      Reply{.raw = "HTTP/1.0 200 OK\r\n\r\ndone"},
  });
  TNMHTTP http(nullptr);
  int redirects = 0;
  http.OnRedirect = [&](TObject*, bool&) { ++redirects; };
  http.Get(server.Url("/x"));
  EXPECT_EQ(http.Body(), "done");
  EXPECT_EQ(redirects, 3);
  std::string port = IntToStr(server.Port());
  EXPECT_EQ(server.NextRequest().substr(0, 17), "GET /x HTTP/1.0\r\n");
  std::string second = server.NextRequest();
  EXPECT_EQ(second.substr(0, 17), "GET /y HTTP/1.0\r\n");
  EXPECT_NE(second.find("\r\nCookie: a=1\r\n"), std::string::npos);
  EXPECT_EQ(server.NextRequest().substr(0, 22), "GET /z.html HTTP/1.0\r\n");
  std::string fourth = server.NextRequest();
  EXPECT_EQ(fourth.substr(0, 21), "GET /abs/w HTTP/1.0\r\n");
  EXPECT_NE(fourth.find("\r\nCookie: a=1\r\n"), std::string::npos);    // kept for later requests
  EXPECT_EQ(http.TargetUrl(), "http://127.0.0.1:" + port + "/abs/w");  // the location, resolved
  EXPECT_EQ(http.HeaderInfo()->Cookie(), "a=1");
}

// A location is a reference relative to the URL that answered (RFC 3986):
// only a leading scheme names a scheme, so a colon later in a path or
// query, or a "//host:port" reference, keeps the scheme (and a path the port).
TEST(HttpRedirects, LocationsResolveAgainstTheUrlThatAnswered) {
  const std::string base = "https://quotes.example:8443/notowania/ind_warset.shtml?a=1";
  struct Case {
    std::string reference, expected;
  } cases[] = {
      {"/notowania/ind_warset.shtml?since=09:00", "https://quotes.example:8443/notowania/ind_warset.shtml?since=09:00"},
      {"ind.shtml?t=09:00:00", "https://quotes.example:8443/notowania/ind.shtml?t=09:00:00"},
      {"a:b/c", "a:b/c"},  // a scheme, as RFC 3986 reads it
      {"./x:y", "https://quotes.example:8443/notowania/x:y"},
      {"//other.example:9443/p", "https://other.example:9443/p"},
      {"//other.example", "https://other.example"},
      {"../up/../x?q", "https://quotes.example:8443/x?q"},
      {"/a/./b/../c/", "https://quotes.example:8443/a/c/"},
      {"?since=09:00", "https://quotes.example:8443/notowania/ind_warset.shtml?since=09:00"},
      {"", "https://quotes.example:8443/notowania/ind_warset.shtml?a=1"},
      {"#top", "https://quotes.example:8443/notowania/ind_warset.shtml?a=1"},
      {"y.html#part", "https://quotes.example:8443/notowania/y.html"},
      {"HTTP://other.example/p", "HTTP://other.example/p"},
      {"http://other.example:8080/p", "http://other.example:8080/p"},
  };
  for (const Case& c : cases) EXPECT_EQ(TNMHTTP::ResolveReference(base, c.reference), c.expected) << c.reference;
  EXPECT_EQ(TNMHTTP::ResolveReference("http://h", "y.html"), "http://h/y.html");

  // An IPv6 authority keeps its brackets.
  const std::string v6 = "http://[2001:db8::1]:8080/a/b?x=1";
  EXPECT_EQ(TNMHTTP::ResolveReference(v6, "c"), "http://[2001:db8::1]:8080/a/c");
  EXPECT_EQ(TNMHTTP::ResolveReference(v6, "/c:d"), "http://[2001:db8::1]:8080/c:d");
  EXPECT_EQ(TNMHTTP::ResolveReference(v6, "//[::1]:9/p"), "http://[::1]:9/p");
  EXPECT_EQ(TNMHTTP::ResolveReference("http://[::1]", "y"), "http://[::1]/y");
  EXPECT_EQ(TNMHTTP::UrlHost("::1"), "[::1]");
  EXPECT_EQ(TNMHTTP::UrlHost("[::1]"), "[::1]");
  EXPECT_EQ(TNMHTTP::UrlHost("127.0.0.1"), "127.0.0.1");
}

// The caller's credentials go only to the origin they were given for, a
// cookie only to the host that set it (or, the caller's own, to the host
// the caller asked for). One server answers as two hosts: 127.0.0.1 and
// localhost. Each request below is what that host received.
TEST(HttpRedirects, CredentialsAndCookiesStayWithTheirHost) {
  ScriptServer server({
      Reply{.raw = "HTTP/1.0 302 Found\r\nSet-Cookie: sid=first\r\nLocation: http://localhost:{port}/other\r\n\r\n"},
      Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{port}/back\r\n\r\n"},
      Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nback"},
  });
  TNMHTTP http(nullptr);
  http.HeaderInfo()->SetUserId("user");
  http.HeaderInfo()->SetPassword("secret");
  http.HeaderInfo()->SetCookie("mine=1");
  http.Get(server.Url("/first"));
  EXPECT_EQ(http.Body(), "back");
  const std::string authorization = "\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n";
  const std::string first = server.NextRequest();
  EXPECT_NE(first.find(authorization), std::string::npos) << first;
  EXPECT_NE(first.find("\r\nCookie: mine=1\r\n"), std::string::npos) << first;
  const std::string other = server.NextRequest();
  EXPECT_EQ(other.substr(0, 38), "GET /other HTTP/1.0\r\nHost: localhost\r\n");
  EXPECT_EQ(other.find("Authorization"), std::string::npos) << other;
  EXPECT_EQ(other.find("Cookie"), std::string::npos) << other;
  const std::string back = server.NextRequest();
  EXPECT_EQ(back.substr(0, 37), "GET /back HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  EXPECT_NE(back.find(authorization), std::string::npos) << back;
  EXPECT_NE(back.find("\r\nCookie: sid=first\r\n"), std::string::npos) << back;

  // The same host on another port is another origin: no credentials there.
  ScriptServer elsewhere({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nelsewhere"}});
  ScriptServer redirecting({Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: " + elsewhere.Url("/x") + "\r\n\r\n"}});
  http.Get(redirecting.Url("/a"));
  EXPECT_EQ(http.Body(), "elsewhere");
  EXPECT_NE(redirecting.NextRequest().find(authorization), std::string::npos);
  EXPECT_EQ(elsewhere.NextRequest().find("Authorization"), std::string::npos);
}

TEST(HttpTransaction, HandledRedirectMissingLocationAndRedirectCircle) {
  ScriptServer handled({Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n"}});
  TNMHTTP http(nullptr);
  http.OnRedirect = [](TObject*, bool& h) { h = true; };
  http.Get(handled.Url("/first"));
  EXPECT_EQ(http.TargetUrl(), "/next");
  EXPECT_EQ(handled.NextRequest().substr(0, 21), "GET /first HTTP/1.0\r\n");
  EXPECT_EQ(handled.NextRequest(std::chrono::milliseconds(500)), "");

  // Without a Location of its own a 302 is not followed, not even to the
  // location an earlier response named.
  ScriptServer bare({Reply{.raw = "HTTP/1.0 302 Found\r\n\r\nno location"}});
  int redirects = 0;
  http.OnRedirect = [&](TObject*, bool&) { ++redirects; };
  http.Get(bare.Url("/only"));
  EXPECT_EQ(http.ReplyCode(), 302);
  EXPECT_EQ(http.Body(), "no location");
  EXPECT_EQ(redirects, 0);
  EXPECT_EQ(http.RedirectLocation(), "/next");
  bare.NextRequest();
  EXPECT_EQ(bare.NextRequest(std::chrono::milliseconds(500)), "");

  ScriptServer circle({Reply{.raw = "HTTP/1.0 301 Moved\r\nLocation: /loop\r\n\r\n"}});
  EXPECT_EQ(Raises<Exception>([&] { http.Get(circle.Url("/loop")); }), "Too many redirections");
  int requests = 0;
  while (!circle.NextRequest(std::chrono::milliseconds(500)).empty()) ++requests;
  EXPECT_EQ(requests, 1 + TNMHTTP::kMaxRedirects);
  EXPECT_FALSE(http.Connected());
}

// A CR, LF or NUL in a value from a server or a caller never reaches a request.
TEST(HttpTransaction, LineBreaksInValuesNeverBecomeRequestLines) {
  for (const std::string& bad : {std::string("\r"), std::string("\0", 1)}) {
    SCOPED_TRACE(bad == "\r" ? "CR" : "NUL");
    ScriptServer server({
        Reply{.raw = "HTTP/1.0 302 Found\r\nSet-Cookie: a=1" + bad + "X-Evil: 1\r\nLocation: /next\r\n\r\n"},
        Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: /x" + bad + "Host: evil\r\n\r\n"},
    });
    TNMHTTP http(nullptr);
    // The cookie is dropped, the redirection followed without it.
    EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/first")); }), "Redirect location contains CR, LF or NUL");
    server.NextRequest();
    std::string second = server.NextRequest();
    EXPECT_EQ(second.substr(0, 20), "GET /next HTTP/1.0\r\n");
    EXPECT_EQ(second.find("Cookie"), std::string::npos) << second;
    EXPECT_EQ(http.HeaderInfo()->Cookie(), "");
    EXPECT_EQ(http.RedirectLocation(), "/next");
    EXPECT_EQ(server.NextRequest(std::chrono::milliseconds(300)), "");  // the bad location is not requested
    EXPECT_FALSE(http.Connected());

    EXPECT_EQ(Raises<Exception>([&] { http.Get(server.Url("/a" + bad + "b")); }),
              "The request line contains CR, LF or NUL");
    http.HeaderInfo()->SetReferer("http://r/" + bad + "X: 1");
    EXPECT_EQ(Raises<Exception>([&] { http.Get(server.Url("/a")); }),
              "Request header \"Referer\" contains CR, LF or NUL");
    EXPECT_EQ(server.NextRequest(std::chrono::milliseconds(300)), "");  // refused before connecting
  }
}

TEST(HttpTransaction, UnauthorizedRaisesFailureThenAuthenticationNeeded) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"q\"\r\n\r\nno"}});
  TNMHTTP http(nullptr);
  std::vector<std::string> events;
  http.OnFailure = [&](CmdType) { events.push_back("failure"); };
  http.OnAuthenticationNeeded = [&](TObject*) { events.push_back("auth"); };
  http.Get(server.Url("/secret"));
  EXPECT_EQ(events, (std::vector<std::string>{"failure", "auth"}));
  server.NextRequest();
  EXPECT_EQ(server.NextRequest(std::chrono::milliseconds(500)), "");
}

TEST(HttpTransaction, BodiesOfPostLinkAndCustomRequests) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n"}});
  TNMHTTP http(nullptr);
  http.Post(server.Url("/form"), "a b&c");
  std::string post = server.NextRequest();
  EXPECT_NE(post.find("\r\nContent-Length: 7\r\n\r\na+b%26c"), std::string::npos) << post;
  EXPECT_EQ(post.substr(0, 20), "POST /form HTTP/1.0\r");

  // Link announces the length of "Send.dat", and sends it, so the server is not left waiting.
  http.Link(server.Url("/doc"), "<http://other/>; rel=\"next\"");
  std::string link = server.NextRequest();
  EXPECT_NE(link.find("\r\nLink: <http://other/>; rel=\"next\"\r\nContent-Length: 8\r\n\r\nSend.dat"),
            std::string::npos)
      << link;

  http.Copy(server.Url("/a"), "/b");
  EXPECT_NE(server.NextRequest().find("\r\nURI-header: /b\r\n"), std::string::npos);

  EXPECT_EQ(Raises<Exception>([&] { http.Custom(server.Url("/c"), "x"); }), "Custom request method not set");
  http.SetCustomMethod("GET /evil HTTP/1.0\r\nX:");
  EXPECT_EQ(Raises<Exception>([&] { http.Custom(server.Url("/c"), "x"); }), "Invalid custom request method");
  http.SetCustomMethod("PROPFIND");
  http.Custom(server.Url("/c"), "<x/>");
  std::string custom = server.NextRequest();
  EXPECT_EQ(custom.substr(0, 22), "PROPFIND /c HTTP/1.0\r\n");
  EXPECT_NE(custom.find("Content-Length: 4\r\n\r\n<x/>"), std::string::npos);
}

// A body holding NUL bytes goes out whole, as long as Content-Length says
// (the server reads that many bytes), for every method that sends one; a
// body longer than one send buffer too.
TEST(HttpTransaction, BodiesWithNulBytesAreSentWhole) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nok"}});
  TNMHTTP http(nullptr);
  http.SetTimeOut(5000);
  http.SetCustomMethod("PROPPATCH");
  const std::string body("a\0b\0\0c", 6);
  std::string big(70000, 'x');
  big[3] = '\0';
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> methods = {
      {"PUT", [&](const std::string& b) { http.Put(server.Url("/p"), b); }},
      {"PATCH", [&](const std::string& b) { http.Patch(server.Url("/p"), b); }},
      {"TRACE", [&](const std::string& b) { http.Trace(server.Url("/p"), b); }},
      {"PROPPATCH", [&](const std::string& b) { http.Custom(server.Url("/p"), b); }},
  };
  for (const auto& [name, send] : methods) {
    for (const std::string& b : {body, big}) {
      SCOPED_TRACE(name + " " + std::to_string(b.size()));
      try {
        send(b);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_EQ(http.Body(), "ok");
      const std::string request = server.NextRequest();
      const std::string head = "\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n";
      ASSERT_NE(request.find(head), std::string::npos);
      EXPECT_TRUE(request.substr(request.find(head) + head.size()) == b);
    }
  }
}

TEST(HttpTransaction, FileModes) {
  std::string dir = platform::GetTempPath();
  std::string bodyFile = platform::GetTempFileName(dir, "tvb");
  std::string headFile = platform::GetTempFileName(dir, "tvh");
  std::string sendFile = platform::GetTempFileName(dir, "tvs");
  {
    TFileStream f(sendFile, fmCreate);
    f.WriteString(std::string(200000, 's'));
  }
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\nX: 1\r\n\r\n", .pad = 300000}});
  TNMHTTP http(nullptr);
  http.SetMaxBodySize(1000);  // a body streamed to its file is not capped
  http.SetInputFileMode(true);
  http.SetOutputFileMode(true);
  http.SetBody(bodyFile);
  http.SetHeader(headFile);
  http.Post(server.Url("/up"), sendFile);
  EXPECT_TRUE(httptest::ReadFile(bodyFile) == std::string(300000, 'x'));
  EXPECT_EQ(httptest::ReadFile(headFile), "HTTP/1.0 200 OK\r\nX: 1\r\n\r\n");
  EXPECT_EQ(http.Body(), bodyFile);
  EXPECT_EQ(http.SentCount(), 200000);
  std::string request = server.NextRequest();
  EXPECT_TRUE(request.find("Content-Length: 200000\r\n\r\n" + std::string(200000, 's')) != std::string::npos);
  // A file to send that is missing fails before connecting.
  EXPECT_THROW(http.Post(server.Url("/up"), dir + "no-such-file"), EFOpenError);
  // A body file that cannot take the bytes fails the transfer (where the
  // system has a device that is always full).
  if (std::FILE* full = std::fopen("/dev/full", "wb")) {
    std::fclose(full);
    http.SetOutputFileMode(false);
    http.SetBody("/dev/full");
    EXPECT_EQ(Raises<EWriteError>([&] { http.Get(server.Url("/down")); }), "Stream write error");
    EXPECT_FALSE(http.Connected());
  }
  std::remove(bodyFile.c_str());
  std::remove(headFile.c_str());
  std::remove(sendFile.c_str());
}

// A body that ends before its Content-Length is a failure, in memory and
// streamed to a file, the bytes that came kept; answers that carry no body
// whatever their length says (HEAD, 204) are not. Before, the short
// body counted as complete.
TEST(HttpFailures, BodyShortOfItsContentLength) {
  struct Case {
    const char* name;
    std::string raw;
    bool head;
    const char* failure;  // empty: no failure
    const char* body;
  };
  const Case cases[] = {
      {"short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, "Response body cut short: 3 of 10 bytes",
       "abc"},
      {"error page short", "HTTP/1.0 500 Oops\r\nContent-Length: 10\r\n\r\n", false,
       "Response body cut short: 0 of 10 bytes", ""},
      {"exact", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, "", "abc"},
      {"HEAD", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", true, "", ""},
      {"204", "HTTP/1.0 204 No Content\r\nContent-Length: 10\r\n\r\n", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({Reply{.raw = c.raw}});
    TNMHTTP http(nullptr);
    auto get = [&] { c.head ? http.Head(server.Url("/p")) : http.Get(server.Url("/p")); };
    if (*c.failure) {
      EXPECT_EQ(Raises<ESockError>(get), c.failure);
    } else {
      get();
    }
    EXPECT_EQ(http.Body(), c.body);
    EXPECT_FALSE(http.Connected());
  }
  const std::string file = platform::GetTempFileName(platform::GetTempPath(), "tvc");
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"}});
  TNMHTTP http(nullptr);
  http.SetInputFileMode(true);
  http.SetBody(file);
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url("/p")); }), "Response body cut short: 3 of 10 bytes");
  EXPECT_EQ(httptest::ReadFile(file), "abc");
  std::remove(file.c_str());
}

TEST(HttpFailures, SilentServerLongHeaderLineAndTrickledBody) {
  ScriptServer silent({Reply{.mode = "silent"}});
  TNMHTTP http(nullptr);
  http.SetTimeOut(500);
  EXPECT_EQ(Raises<EAbortError>([&] { http.Get(silent.Url("/")); }), "Socket readln aborted");
  EXPECT_FALSE(http.Connected());  // closed before the failure was passed on

  ScriptServer longLine({Reply{.longHeaderKib = 100}});
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(longLine.Url("/")); }), "Line longer than 65536 bytes");

  std::string body;
  for (int i = 0; i < 120; ++i) body += static_cast<char>(i);
  ScriptServer trickle({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + body, .mode = "trickle", .delay = 0.005}});
  http.Get(trickle.Url("/"));
  EXPECT_EQ(http.Body(), body);
  EXPECT_EQ(http.ReplyCode(), 200);

  int closedPort;
  {
    ScriptServer gone({Reply{}}, 1);
    closedPort = gone.Port();
  }
  std::string refused = Raises<ESockError>([&] { http.Get("http://127.0.0.1:" + IntToStr(closedPort) + "/"); });
  EXPECT_TRUE(refused == "Connection Failed" || refused == "10061:Connection refused") << refused;
}

// Regression: the connect notice and the close notice of a peer that accepts
// and closes at once can be dispatched in one pass; Connect then waited for
// a Connected flag that the close had already cleared, without end.
TEST(HttpFailures, PeerThatClosesRightAfterAcceptingNeverHangsTheTransaction) {
  ScriptServer server({Reply{.mode = "close", .read = false}});
  TNMHTTP http(nullptr);
  http.SetTimeOut(5000);  // only to turn a hang into a failure here
  for (int i = 0; i < 60; ++i) {
    try {
      http.Get(server.Url("/"));
      EXPECT_EQ(http.ReplyCode(), 0);
    } catch (const ESockError& e) {
      // Sending may find the connection gone already; that is a failure, not a hang.
      EXPECT_EQ(std::string(e.Message()).find("Timed out"), std::string::npos) << e.Message();
      EXPECT_EQ(std::string(e.Message()).find("aborted"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(http.Connected());
  }
}

TEST(HttpFailures, NestedGetIsRefusedWithoutDisturbingTheRunningOne) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nouter", .wait = 0.6}});
  TNMHTTP http(nullptr);
  std::string nested = "not run";
  TThreadTimer tick(nullptr);
  tick.SetInterval(200);
  tick.SetOnTimer([&](TObject*) {
    tick.SetEnabled(false);
    nested = Raises<ESockError>([&] { http.Get(server.Url("/nested")); });
  });
  http.Get(server.Url("/outer"));
  EXPECT_EQ(nested, "Already connected");
  EXPECT_EQ(http.Body(), "outer");
  EXPECT_EQ(http.ReplyCode(), 200);
}

// A nested Get refused while one runs leaves the running one alone in every
// phase: a cancel made just before it still ends the running transfer, and a
// nested Get during the running one's connect touches neither its server nor
// its socket.
TEST(HttpFailures, RefusedNestedGetLeavesTheRunningOneAndItsCancelAlone) {
  ScriptServer silent({Reply{.mode = "silent"}}, 10);  // its end turns a hang into a late end
  TNMHTTP http(nullptr);
  std::string nested = "not run";
  TThreadTimer tick(nullptr);
  tick.SetInterval(200);
  tick.SetOnTimer([&](TObject*) {
    tick.SetEnabled(false);
    http.Abort();
    nested = Raises<ESockError>([&] { http.Get(silent.Url("/nested")); });
  });
  auto start = platform::GetTickCount64();
  EXPECT_EQ(Raises<EAbortError>([&] { http.Get(silent.Url("/outer")); }), "Socket readln aborted");
  EXPECT_LT(platform::GetTickCount64() - start, 5000u);
  EXPECT_EQ(nested, "Already connected");

  ScriptServer outer({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nouter"}});
  ScriptServer other({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nother"}});
  http.SetReportLevel(8);
  nested = "not run";
  http.OnStatus = [&](TObject*, const std::string& status) {
    if (status != "Resolve Host" || nested != "not run") return;
    nested = Raises<ESockError>([&] { http.Get(other.Url("/nested")); });
  };
  http.Get("http://localhost:" + IntToStr(outer.Port()) + "/outer");
  EXPECT_EQ(nested, "Already connected");
  EXPECT_EQ(http.Body(), "outer");
  EXPECT_EQ(http.TargetUrl(), "http://localhost:" + IntToStr(outer.Port()) + "/outer");
  EXPECT_EQ(other.NextRequest(std::chrono::milliseconds(300)), "");
}

}  // namespace
