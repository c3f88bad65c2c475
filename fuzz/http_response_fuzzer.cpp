// The HTTP client's whole response path over a real loopback connection:
// status line, header block (cookies, redirections, Content-Length) and
// body come from the fuzz input. Every connection goes to the local server
// (it is set as the proxy), so a redirection the input names is parsed and
// followed, but never leaves this machine. The transaction ends with a
// result or an exception; a 2xx body is exactly what followed the header.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "framework/exception.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/loopback_server.h"
#include "http/nm_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Keeps the socket library started for the whole run.
  static TNMHTTP keeper(nullptr);
  static LoopbackServer server;
  const std::string response(reinterpret_cast<const char*>(bytes), size);
  server.SetResponse(response);

  TNMHTTP http(nullptr);
  http.SetProxy("127.0.0.1");
  http.SetProxyPort(server.Port());
  http.SetTimeOut(5000);
  bool redirected = false;
  http.OnRedirect = [&](TObject*, bool&) { redirected = true; };
  try {
    http.Get("http://quotes.example/notowania/ind_warset.shtml");
  } catch (const Exception&) {
    return 0;
  }
  // The header and body split the last response (after a redirection, the
  // server's short page). A header cut off by the close loses its last,
  // unfinished line.
  if (http.ReplyCode() >= 200 && http.ReplyCode() < 299) {
    const std::string expected = redirected ? "HTTP/1.0 200 OK\r\n\r\nok" : response;
    if (http.Body().empty())
      FUZZ_CHECK(expected.compare(0, http.Header().size(), http.Header()) == 0);
    else
      FUZZ_CHECK(http.Header() + http.Body() == expected);
  }
  return 0;
}
