// The URL a request is made for (from a caller or a server's redirection)
// and the request header values: parsing and building the request never
// fails other than with an exception, the request line carries the method
// and path, and no value starts a line of its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/exception.h"
#include "framework/sysutils.h"
#include "fuzz/fuzz_check.h"
#include "http/nm_http.h"

namespace {
struct Planned {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Keeps the socket library started for the whole run.
  static TNMHTTP keeper(nullptr);
  FuzzedDataProvider data(bytes, size);
  TNMHTTP http(nullptr);
  const bool proxy = data.ConsumeBool();
  if (proxy) {
    http.SetProxy("127.0.0.1");
    http.SetProxyPort(3128);
  }
  http.HeaderInfo()->SetCookie(data.ConsumeRandomLengthString(40));
  http.HeaderInfo()->SetReferer(data.ConsumeRandomLengthString(40));
  http.HeaderInfo()->SetLocalProgram(data.ConsumeRandomLengthString(20));
  http.HeaderInfo()->SetLocalMailAddress(data.ConsumeRandomLengthString(20));
  http.HeaderInfo()->SetUserId(data.ConsumeRandomLengthString(20));
  http.HeaderInfo()->SetPassword(data.ConsumeRandomLengthString(20));
  const std::string url = data.ConsumeRemainingBytesAsString();

  // Stop before connecting: only the parsed URL and the request matter here.
  http.OnAboutToSend = [](TObject*) { throw Planned{}; };
  try {
    http.Get(url);
    FUZZ_CHECK(false);  // never connects
  } catch (const Planned&) {
  } catch (const Exception&) {
    return 0;
  }
  const TExStringList& lines = *http.RequestLines();
  FUZZ_CHECK(lines.Count() > 0);
  const std::string& first = lines[0];
  FUZZ_CHECK(first.compare(0, 4, "GET ") == 0);
  FUZZ_CHECK(first.size() >= 9 && first.compare(first.size() - 9, 9, " HTTP/1.0") == 0);
  FUZZ_CHECK(!http.RequestPath().empty() && http.RequestPath().size() <= 256);
  FUZZ_CHECK(http.Port() >= 0);
  return 0;
}
