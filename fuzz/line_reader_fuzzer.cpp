// The connection's line reader over input split into random pieces: every
// line it returns, every split of an over-long line and every failure must
// match what a plain scan of the whole input gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/split_io_handler.h"
#include "net/exceptions.h"
#include "net/tcp_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  KeepNetworkStack();
  FuzzedDataProvider data(bytes, size);
  static const char* const kTerminators[] = {"\n", "\r\n", ".", "\r\n.\r\n", "ab"};
  const std::string term = kTerminators[data.ConsumeIntegralInRange<int>(0, 4)];
  const int maxLength = data.ConsumeIntegralInRange<int>(-1, 200);
  const bool split = data.ConsumeBool();
  SplitConnection peer(data);
  TIdTCPConnection& connection = peer.Connection();
  const std::string& input = peer.Input();
  connection.SetMaxLineAction(split ? maSplit : maException);
  const long long limit = maxLength == -1 ? connection.MaxLineLength() : maxLength;

  std::size_t pos = 0;
  for (int lines = 0; lines < 100000; ++lines) {
    // What a scan of the whole input says the next call must do.
    std::size_t found = input.find(term, pos);
    long long length = static_cast<long long>((found == std::string::npos ? input.size() : found) - pos);
    // Without a terminator to come, the last bytes may still be the start of
    // one: only what lies before them counts against the limit.
    const long long counted = found == std::string::npos ? length - static_cast<long long>(term.size() - 1) : length;
    const bool tooLong = limit != 0 && counted > limit;
    std::string line;
    try {
      line = connection.ReadLine(term, -1, maxLength);
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      FUZZ_CHECK(!split && tooLong);
      break;
    } catch (const EIdConnClosedGracefully&) {
      FUZZ_CHECK(found == std::string::npos && !tooLong);
      break;
    }
    if (tooLong) {
      FUZZ_CHECK(split && connection.LineWasSplit());
      FUZZ_CHECK(line == input.substr(pos, static_cast<std::size_t>(limit)));
      pos += static_cast<std::size_t>(limit);
      continue;
    }
    FUZZ_CHECK(found != std::string::npos && !connection.LineWasSplit());
    std::string expected = input.substr(pos, found - pos);
    if (term == "\n" && !expected.empty() && expected.back() == '\r') expected.pop_back();
    FUZZ_CHECK(line == expected);
    pos = found + term.size();
  }
  return 0;
}
