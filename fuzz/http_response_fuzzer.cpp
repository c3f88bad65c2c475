// The HTTP client's whole response path: status line, header block
// (cookies, redirections, Content-Length) and body come from the fuzz input,
// over sockets in memory (memory_sockets.h). Every connection goes to the
// in-memory peer, so a redirection the input names is parsed and followed,
// but never leaves the process. The transaction ends with a result or an
// exception; a 2xx body is exactly what followed the header.
#include <memory>
#include <string>

#include "framework/exception.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_sockets.h"
#include "http/nm_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Keeps the socket library started for the whole run.
  static TNMHTTP keeper(nullptr);
  const std::string response(reinterpret_cast<const char*>(bytes), size);
  memory_sockets::SetResponse(response);

  TNMHTTP http(nullptr);
  http.SetProxy("127.0.0.1");
  http.SetProxyPort(8080);
  http.SetTimeOut(5000);
  // Caps an input of at most 4 KiB can reach, so that their paths are met
  // too; the default body cap would also reserve up to 64 MiB for an
  // announced length, which costs the sanitizer far more than the parse.
  http.SetMaxHeaderSize(2048);
  http.SetMaxBodySize(1024);
  // The request goes out again only after a status from 299 to 399 (a
  // redirection, or a repeat of the same request for 299 and 399 and for a
  // redirection without a location to go to); every later connection gets
  // the short page.
  int requests = 0;
  http.OnAboutToSend = [&](TObject*) {
    if (requests++ > 0) FUZZ_CHECK(http.ReplyCode() >= 299 && http.ReplyCode() <= 399);
  };
  bool failed = false;
  try {
    http.Get("http://quotes.example/notowania/ind_warset.shtml");
  } catch (const Exception&) {
    failed = true;
  }
  // Every transaction reaches the peer in memory: a platform call that
  // escaped the wrapping (its signature changed) would reach the system's
  // sockets instead and fail every input before the response is read.
  FUZZ_CHECK(memory_sockets::Connections() >= 1);
  if (failed) return 0;
  FUZZ_CHECK(requests == memory_sockets::Connections());
  // The header and body split the last response. A header cut off by the
  // close loses its last, unfinished line.
  if (http.ReplyCode() >= 200 && http.ReplyCode() < 299) {
    const std::string expected = requests > 1 ? memory_sockets::kLaterResponse : response;
    if (http.Body().empty())
      FUZZ_CHECK(expected.compare(0, http.Header().size(), http.Header()) == 0);
    else
      FUZZ_CHECK(http.Header() + http.Body() == expected);
  }
  return 0;
}
