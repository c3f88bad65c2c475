// The HTTP client over TLS against real servers: nginx over HTTPS with
// certificates of a test CA made at test time, the scripted server over TLS,
// a server that stops in the middle of the handshake, and tinyproxy for the
// tunnel. What is received, the exact request inside TLS, the certificate
// checks with their reasons, redirections between http and https, cookies
// marked Secure, and the bounds and cancels at every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "http/nm_http.h"
#include "http/thread_timer.h"
#include "platform/system.h"
#include "tests/http/tls_peers.h"

using httptest::HttpsNginx;
using httptest::Raises;
using httptest::Reply;
using httptest::ScriptServer;
using httptest::TestCA;
using httptest::TestCertificates;
using httptest::TlsScriptServer;
using platform::TlsFailure;

namespace {

const char kQuotePath[] = "/notowania/ind_warset.shtml";

using httptest::SamplePage;

// A client that may fetch https URLs and trusts the test CA.
struct SecureClient : TNMHTTP {
  SecureClient() : TNMHTTP(nullptr) {
    SetAllowSecure(true);
    SetCAFile(TestCA());
  }
};

// The TLS failure that `fn` raises: its reason and message.
template <class F>
std::pair<TlsFailure, std::string> TlsFailureOf(F fn) {
  try {
    fn();
  } catch (const ESockTLSError& e) {
    return {e.Reason(), e.Message()};
  } catch (const std::exception& e) {
    return {TlsFailure::None, std::string("wrong exception: ") + e.what()};
  }
  return {TlsFailure::None, "no exception"};
}

TEST(Https, QuotePageAndALargeFileFromNginx) {
  HttpsNginx nginx("good", false, 8);
  SecureClient http;
  http.Get(nginx.Url(kQuotePath));
  EXPECT_EQ(http.ReplyCode(), 200);
  EXPECT_EQ(http.Body(), SamplePage());
  EXPECT_EQ(http.Port(), nginx.Port());
  EXPECT_FALSE(http.Connected());
  EXPECT_FALSE(http.Secure());

  const std::string big = httptest::ReadFile(nginx.Root() + "/big.bin");
  ASSERT_EQ(big.size(), 8u << 20);
  http.Get(nginx.Url("/big.bin"));
  EXPECT_TRUE(http.Body() == big) << "body of " << http.Body().size() << " bytes differs";
  // Into a file the decrypted bytes are written, never what the socket holds.
  const std::string file = platform::GetTempFileName(platform::GetTempPath(), "tvs");
  http.SetInputFileMode(true);
  http.SetBody(file);
  http.Get(nginx.Url("/big.bin"));
  EXPECT_TRUE(httptest::ReadFile(file) == big);
  std::remove(file.c_str());
  http.SetInputFileMode(false);

  // "https" without a port is 443; a bare path keeps the scheme, host and port.
  http.Get("/missing.html");
  EXPECT_EQ(http.ReplyCode(), 404);
  EXPECT_EQ(http.Port(), nginx.Port());
  EXPECT_THROW(http.Get("https://127.0.0.1/"), ESockError);
  EXPECT_EQ(http.Port(), 443);
}

// Inside TLS the request is byte for byte the clear one, and the response
// is read as in the clear: lines taken from what TLS decrypted ahead, and a
// page that arrives together with the server's close is read to its end.
TEST(Https, RequestAndResponseInsideTlsAsInTheClear) {
  struct Case {
    const char* what;
    std::string head;
    int pad;
  } cases[] = {
      {"all of it in one record, then the close", "HTTP/1.0 200 OK\r\nA: 1\r\nB: 2\r\n\r\nshort", 0},
      {"a body of many records", "HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\n\r\n", 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsScriptServer server({Reply{.raw = c.head, .pad = c.pad}});
    SecureClient http;
    http.Get(server.Url("/p?q=1"));
    std::string::size_type end = c.head.find("\r\n\r\n") + 4;
    EXPECT_EQ(http.Header(), c.head.substr(0, end));
    EXPECT_EQ(http.Body(), c.head.substr(end) + std::string(static_cast<size_t>(c.pad), 'x'));
    EXPECT_EQ(server.NextRequest(),
              "GET /p?q=1 HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
              "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
              "Content-type: application/x-www-form-urlencoded\r\n"
              "\r\n");
  }
}

// Bytes that TLS has decrypted ahead (here the second line, which came in
// one record with the first) are still read after the server's close
// notice has been handled, and then the end of the data.
TEST(Https, DecryptedBytesOutliveThePeersClose) {
  TlsScriptServer server({Reply{.raw = "line1\r\nline2\r\n", .read = false}});
  TPowersock sock(nullptr);
  sock.SetHost("127.0.0.1");
  sock.SetPort(server.Port());
  sock.SetCAFile(TestCA());
  sock.Connect();
  sock.StartTLS("127.0.0.1");
  EXPECT_TRUE(sock.Secure());
  EXPECT_EQ(sock.ReadLn(), "line1\r\n");
  // The close notice comes while nothing reads.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  httptest::PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_TRUE(sock.DataAvailable());
  EXPECT_EQ(sock.ReadLn(), "line2\r\n");
  std::string rest = "not read";
  sock.CaptureString(rest, -1);
  EXPECT_EQ(rest, "");
  sock.Disconnect();
  EXPECT_FALSE(sock.Secure());
}

TEST(Https, CertificatesAreCheckedWithTheReasonNamed) {
  struct Case {
    const char* certificate;
    std::string caFile;
    TlsFailure reason;
    const char* message;
  } cases[] = {
      {"other", TestCA(), TlsFailure::WrongHostName, "TLS: the certificate is not valid for the host name 127.0.0.1"},
      {"expired", TestCA(), TlsFailure::Expired, "TLS: the certificate of 127.0.0.1 has expired"},
      {"self", TestCA(), TlsFailure::SelfSigned, "TLS: the certificate of 127.0.0.1 is self-signed and not trusted"},
      {"good", "", TlsFailure::UnknownIssuer, "TLS: the certificate of 127.0.0.1 is not issued by a trusted authority"},
      {"good", TestCertificates() + "/missing.pem", TlsFailure::Setup, "TLS: cannot start TLS with 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " / " + c.caFile);
    HttpsNginx nginx(c.certificate);
    TNMHTTP http(nullptr);
    http.SetAllowSecure(true);
    http.SetCAFile(c.caFile);
    auto [reason, message] = TlsFailureOf([&] { http.Get(nginx.Url(kQuotePath)); });
    EXPECT_EQ(reason, c.reason) << message;
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_FALSE(http.Connected());
    EXPECT_EQ(http.Body(), "Default.htm");  // nothing was received
  }
}

// A host given as an IP address, IPv4 or IPv6 (in brackets or not, in any
// of its spellings), is matched against the certificate's IP address
// entries, never its names, and is not sent as SNI, which carries names
// only; a name is matched against the names and sent.
TEST(Https, AnAddressIsCheckedAgainstTheCertificatesAddressesAndNotSentAsSni) {
  TlsScriptServer v6({Reply{.raw = "ok\r\n", .read = false}}, 0, "v6");  // IP:::1 only
  TlsScriptServer good({Reply{.raw = "ok\r\n", .read = false}});         // localhost and 127.0.0.1
  struct Case {
    TlsScriptServer* server;
    const char* name;
    TlsFailure failure;
    const char* serverName;  // what the handshake carried as SNI
  } cases[] = {
      {&v6, "::1", TlsFailure::None, "-"},
      {&v6, "[::1]", TlsFailure::None, "-"},
      {&v6, "0:0:0:0:0:0:0:1", TlsFailure::None, "-"},
      {&v6, "127.0.0.1", TlsFailure::WrongHostName, "-"},
      {&v6, "::2", TlsFailure::WrongHostName, "-"},
      {&v6, "localhost", TlsFailure::WrongHostName, "localhost"},
      {&good, "::1", TlsFailure::WrongHostName, "-"},
      {&good, "[::1]", TlsFailure::WrongHostName, "-"},
      {&good, "127.0.0.1", TlsFailure::None, "-"},
      {&good, "localhost", TlsFailure::None, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server == &v6 ? "v6" : "good") + " / " + c.name);
    TPowersock sock(nullptr);
    sock.SetHost("127.0.0.1");
    sock.SetPort(c.server->Port());
    sock.SetCAFile(TestCA());
    sock.Connect();
    auto [reason, message] = TlsFailureOf([&] {
      sock.StartTLS(c.name);
      EXPECT_EQ(sock.ReadLn(), "ok\r\n");
    });
    EXPECT_EQ(reason, c.failure) << message;
    EXPECT_EQ(c.server->NextServerName(), c.serverName);
    sock.Disconnect();
  }
  // Brackets hold an address only.
  TPowersock sock(nullptr);
  sock.SetHost("127.0.0.1");
  sock.SetPort(good.Port());
  sock.Connect();
  EXPECT_EQ(TlsFailureOf([&] { sock.StartTLS("[localhost]"); }).first, TlsFailure::Setup);
}

// A root that copies the trusted CA's name and serial number around another
// key is not the trusted CA: the chain the server sends up to it is refused.
TEST(Https, AForgedRootWithTheTrustedNameAndSerialIsRefused) {
  HttpsNginx nginx("forged");
  SecureClient http;
  auto [reason, message] = TlsFailureOf([&] { http.Get(nginx.Url(kQuotePath)); });
  EXPECT_TRUE(reason == TlsFailure::UnknownIssuer || reason == TlsFailure::SelfSigned ||
              reason == TlsFailure::BadCertificate)
      << static_cast<int>(reason) << ": " << message;
  EXPECT_EQ(http.Body(), "Default.htm");  // nothing was received
}

// A server that asks for a second handshake in the middle of the session
// gets no second client hello: OpenSSL answers with the "no renegotiation"
// alert, SChannel ends the session (it sends no alert).
TEST(Https, AServersRequestToRenegotiateIsRefused) {
  httptest::RenegotiatingServer server;
  SecureClient http;
  try {
    http.Get(server.Url("/quote"));
  } catch (const ESockTLSError&) {
    // The server may end the session on the refusal; what it saw counts.
  }
  EXPECT_FALSE(http.Connected());
  const std::vector<std::string> seen = server.Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "HELLO"), 1) << ::testing::PrintToString(seen);
  for (const std::string& line : seen) {
    if (line.rfind("ALERT", 0) == 0) {
      EXPECT_NE(line.find("no renegotiation"), std::string::npos) << line;
    }
  }
}

// A server that asks for a client certificate and takes none (SChannel
// answers the request with SEC_I_INCOMPLETE_CREDENTIALS): the handshake goes
// on without one, within the client's bound.
TEST(Https, AnOptionalClientCertificateIsNotNeeded) {
  HttpsNginx nginx("good", false, 0, /*askClientCertificate=*/true);
  SecureClient http;
  http.SetTimeOut(10000);
  http.Get(nginx.Url(kQuotePath));
  EXPECT_EQ(http.Body(), SamplePage());
}

TEST(Https, RedirectsBetweenHttpAndHttpsAndSecureCookies) {
  HttpsNginx nginx("good", true);
  SecureClient http;
  // http answers 301 to https: followed.
  http.Get(nginx.PlainUrl(kQuotePath));
  EXPECT_EQ(http.Body(), SamplePage());
  EXPECT_EQ(http.TargetUrl(), nginx.Url(kQuotePath));
  // https answers 302 to http with a Secure cookie: refused by default;
  // allowed, followed back to http, where the cookie is not sent; over
  // https it is.
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(nginx.Url("/secure-cookie")); }),
            "Redirect from https to http refused: " + nginx.PlainUrl("/echo"));
  http.SetAllowInsecureRedirect(true);
  http.Get(nginx.Url("/secure-cookie"));
  EXPECT_EQ(http.Body(), "cookie=[]\n");
  EXPECT_EQ(http.HeaderInfo()->Cookie(), "s=1; Secure");
  http.Get(nginx.Url("/echo"));
  EXPECT_EQ(http.Body(), "cookie=[s=1; Secure]\n");
  // A cookie without the attribute goes over both, TLS or not.
  http.HeaderInfo()->SetCookie("p=2");
  http.Get(nginx.PlainUrl("/echo"));
  EXPECT_EQ(http.Body(), "cookie=[p=2]\n");
  // A circle through both schemes ends at the bound.
  EXPECT_EQ(Raises<Exception>([&] { http.Get(nginx.PlainUrl("/loop")); }), "Too many redirections");

  // Off (the default): the redirection to https is refused.
  TNMHTTP plain(nullptr);
  EXPECT_FALSE(plain.AllowSecure());
  EXPECT_EQ(Raises<Exception>([&] { plain.Get(nginx.PlainUrl(kQuotePath)); }), "HTTP Secure Socket is not supported");
}

// From an https page a location keeps TLS, and a path keeps the port,
// unless it names another scheme: the next request arrives inside TLS at
// the same server, also when a colon follows later in the reference.
TEST(HttpsRedirects, RelativeLocationsStayOnTlsAndOnThePort) {
  struct Case {
    std::string location, request;
  } cases[] = {
      {"/notowania/ind_warset.shtml?since=09:00", "GET /notowania/ind_warset.shtml?since=09:00 HTTP/1.0\r\n"},
      {"ind.shtml?t=09:00:00", "GET /notowania/ind.shtml?t=09:00:00 HTTP/1.0\r\n"},
      {"//127.0.0.1:{port}/p?t=09:00", "GET /p?t=09:00 HTTP/1.0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TlsScriptServer server({Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\n\r\n"},
                            Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nquote"}});
    SecureClient http;
    try {
      http.Get(server.Url(kQuotePath));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(http.Body(), "quote");
    EXPECT_EQ(http.Port(), server.Port());
    server.NextRequest();
    const std::string second = server.NextRequest();
    EXPECT_EQ(second.substr(0, c.request.size()), c.request);
  }
}

// A redirection from https to http (here also to another host) is refused
// unless allowed: nothing reaches the clear server. Allowed, the
// credentials and the first host's cookie still do not go there.
TEST(HttpsRedirects, FromHttpsToHttpOnlyWhenAllowed) {
  ScriptServer plain({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nforged quote"}});
  const std::string clearUrl = "http://localhost:" + std::to_string(plain.Port()) + "/q";
  TlsScriptServer server(
      {Reply{.raw = "HTTP/1.0 302 Found\r\nSet-Cookie: sid=tls\r\nLocation: " + clearUrl + "\r\n\r\n"}});
  SecureClient http;
  http.HeaderInfo()->SetUserId("user");
  http.HeaderInfo()->SetPassword("secret");
  EXPECT_FALSE(http.AllowInsecureRedirect());
  EXPECT_EQ(Raises<ESockError>([&] { http.Get(server.Url(kQuotePath)); }),
            "Redirect from https to http refused: " + clearUrl);
  EXPECT_EQ(plain.NextRequest(std::chrono::milliseconds(500)), "");  // nothing went out in the clear
  EXPECT_NE(http.Body(), "forged quote");
  EXPECT_NE(server.NextRequest().find("\r\nAuthorization: Basic "), std::string::npos);

  http.SetAllowInsecureRedirect(true);
  http.Get(server.Url(kQuotePath));
  EXPECT_EQ(http.Body(), "forged quote");
  const std::string clear = plain.NextRequest();
  EXPECT_EQ(clear.substr(0, 16), "GET /q HTTP/1.0\r");
  EXPECT_EQ(clear.find("Authorization"), std::string::npos) << clear;
  EXPECT_EQ(clear.find("Cookie"), std::string::npos) << clear;
}

TEST(Https, TunnelThroughAProxy) {
  HttpsNginx nginx;
  httptest::Tinyproxy proxy;
  SecureClient http;
  http.SetProxy("127.0.0.1");
  http.SetProxyPort(proxy.Port());
  http.Get(nginx.Url(kQuotePath));
  EXPECT_EQ(http.Body(), SamplePage());
  // Inside the tunnel the request is the direct one.
  EXPECT_EQ(http.RequestLines()->Strings(0), std::string("GET ") + kQuotePath + " HTTP/1.0");

  // A proxy that refuses: its status line in the failure, after the CONNECT.
  httptest::ScriptServer refusing({Reply{.raw = "HTTP/1.0 403 Forbidden\r\nX: y\r\n\r\nno"}});
  http.SetProxyPort(refusing.Port());
  EXPECT_EQ(Raises<ESockError>([&] { http.Get("https://quotes.invalid/p"); }),
            "Proxy refused the tunnel: HTTP/1.0 403 Forbidden");
  EXPECT_EQ(refusing.NextRequest(), "CONNECT quotes.invalid:443 HTTP/1.0\r\nHost: quotes.invalid:443\r\n\r\n");
  EXPECT_FALSE(http.Connected());
  // An IPv6 target in brackets.
  EXPECT_EQ(Raises<ESockError>([&] { http.Get("https://[2001:db8::1]:8443/p"); }),
            "Proxy refused the tunnel: HTTP/1.0 403 Forbidden");
  EXPECT_EQ(refusing.NextRequest(), "CONNECT [2001:db8::1]:8443 HTTP/1.0\r\nHost: [2001:db8::1]:8443\r\n\r\n");
}

// Every wait over TLS ends by TimeOut and by a cancel from an event handler,
// as in the clear, and the component works again afterwards.
TEST(Https, TimeOutAndAbortEndEveryWait) {
  httptest::TlsStall stall;
  httptest::TlsStall closing(true);
  TlsScriptServer silent({Reply{.mode = "silent"}});
  HttpsNginx nginx("good", false, 16);
  SecureClient http;

  http.SetTimeOut(500);
  auto start = std::chrono::steady_clock::now();
  auto [reason, message] = TlsFailureOf([&] { http.Get(stall.Url()); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reason, TlsFailure::TimedOut) << message;
  EXPECT_EQ(message, "TLS: the handshake with 127.0.0.1 timed out.");
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(TlsFailureOf([&] { http.Get(closing.Url()); }).first, TlsFailure::Closed);
  http.SetTimeOut(0);

  // A timer's handler aborts the handshake and the header read; a packet
  // handler aborts the body. The timer aborts at its first tick in the
  // phase the case is about (before or after the handshake), so a slow
  // handshake (a sanitizer build, a loaded machine) cannot move the abort
  // into the wrong wait.
  TThreadTimer timer(nullptr);
  timer.SetEnabled(false);
  timer.SetInterval(300);
  bool abortOnceSecure = false;
  timer.SetOnTimer([&](TObject*) {
    if (http.Secure() != abortOnceSecure) return;
    timer.SetEnabled(false);
    http.Abort();
  });
  struct Case {
    std::string url;
    bool byTimer;
    bool onceSecure;
    const char* message;
  } cases[] = {
      {stall.Url(), true, false, "TLS handshake aborted"},
      {silent.Url(), true, true, "Socket readln aborted"},
      {nginx.Url("/big.bin"), false, true, "Socket capture aborted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    abortOnceSecure = c.onceSecure;
    timer.SetEnabled(c.byTimer);
    http.OnPacketRecvd = c.byTimer ? TNotifyEvent() : TNotifyEvent([&](TObject*) { http.Abort(); });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raises<EAbortError>([&] { http.Get(c.url); }), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(http.Connected());
    http.OnPacketRecvd = nullptr;
    http.Get(nginx.Url(kQuotePath));
    EXPECT_EQ(http.Body(), SamplePage());
  }
}

}  // namespace
