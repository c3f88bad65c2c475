// The HTTP client against real servers: nginx serving the sample quote page
// and a large file, and tinyproxy as the proxy in front of it.
#include <gtest/gtest.h>

#include <string>

#include "framework/sysutils.h"
#include "http/nm_http.h"
#include "platform/system.h"
#include "tests/http/http_peers.h"

namespace {

// Checks the client's results against peers whose answers are known in advance: replies held in
// memory, replies written to a file, an error page, and requests sent through a proxy. The tests
// start their own peers on free-standing objects, so a peer must outlive the requests made to it.
// One client object serves several requests in a row, which also shows that its modes can be
// switched between them.
const char kQuotePath[] = "/notowania/ind_warset.shtml";

using httptest::SamplePage;

TEST(HttpNginx, QuotePageAndALargeFileIntoMemoryAndIntoAFile) {
  // The argument gives big.bin its size in MiB: 8 here, so 8u << 20 = 8388608 bytes are expected
  // below.
  httptest::Nginx nginx(8);
  TNMHTTP http(nullptr);
  http.Get(nginx.Url(kQuotePath));
  EXPECT_EQ(http.ReplyCode(), 200);
  ASSERT_FALSE(SamplePage().empty());
  EXPECT_EQ(http.Body(), SamplePage());
  EXPECT_EQ(http.Header().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(http.DeclaredLength(), static_cast<long long>(SamplePage().size()));

  std::string big = httptest::ReadFile(nginx.Root() + "/big.bin");
  ASSERT_EQ(big.size(), 8u << 20);
  http.Get(nginx.Url("/big.bin"));
  // Compared with == inside EXPECT_TRUE so that a mismatch prints a size, not 8 MiB of data.
  EXPECT_TRUE(http.Body() == big) << "body of " << http.Body().size() << " bytes differs";
  EXPECT_EQ(http.ReceivedCount(), static_cast<long long>(big.size()));

  std::string file = platform::GetTempFileName(platform::GetTempPath(), "tvbig");
  http.SetInputFileMode(true);
  // In file mode the body string names the file that receives the reply, so it must be set before
  // Get.
  http.SetBody(file);
  http.Get(nginx.Url("/big.bin"));
  EXPECT_TRUE(httptest::ReadFile(file) == big);
  std::remove(file.c_str());

  // Back to memory mode, or the error page would not arrive in Body(). A 404 raises nothing and
  // its page is kept.
  http.SetInputFileMode(false);
  http.Get(nginx.Url("/missing.html"));
  EXPECT_EQ(http.ReplyCode(), 404);
  EXPECT_NE(http.Body().find("404 Not Found"), std::string::npos);
}

TEST(HttpProxy, TinyproxyFetchesTheWholeUrlFromTheLocalServer) {
  httptest::Nginx nginx;
  httptest::Tinyproxy proxy;
  TNMHTTP http(nullptr);
  http.SetProxy("127.0.0.1");
  http.SetProxyPort(proxy.Port());
  http.Get(nginx.Url(kQuotePath));
  EXPECT_EQ(http.ReplyCode(), 200);
  EXPECT_EQ(http.Body(), SamplePage());
  EXPECT_EQ(http.RequestLines()->Strings(0), "GET " + nginx.Url(kQuotePath) + " HTTP/1.0");
  // Host and Port still describe the server in the URL, not the proxy that was connected to.
  EXPECT_EQ(http.Host(), "127.0.0.1");
  EXPECT_EQ(http.Port(), nginx.Port());
}

TEST(HttpProxy, RequestToAProxyCarriesTheWholeUrl) {
  httptest::ScriptServer proxy({httptest::Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nvia proxy"}});
  TNMHTTP http(nullptr);
  http.SetProxy("127.0.0.1");
  http.SetProxyPort(proxy.Port());
  // The .invalid domain is reserved and never resolves, so this succeeds only if the name is left
  // to the proxy.
  http.Get("http://quotes.invalid/p");
  EXPECT_EQ(http.Body(), "via proxy");
  EXPECT_EQ(proxy.NextRequest(),
            "GET http://quotes.invalid/p HTTP/1.0\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "Host: quotes.invalid\r\n"
            "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
            "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n"
            "\r\n");
}

}  // namespace
