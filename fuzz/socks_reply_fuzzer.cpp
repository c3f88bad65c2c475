// SOCKS 4, 4A and 5 negotiations whose proxy replies come from the fuzz
// input, split into random pieces. A negotiation that succeeds has read its
// replies to their full length and not a byte further (what follows is the
// server's data); one that fails raises a SOCKS error.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/split_io_handler.h"
#include "net/exceptions.h"
#include "net/socks_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  KeepNetworkStack();
  FuzzedDataProvider data(bytes, size);
  const auto version = static_cast<TSocksVersion>(data.ConsumeIntegralInRange<int>(1, 3));
  const bool password = data.ConsumeBool();
  std::vector<int> pieces = TakePieces(data);
  const std::string input = data.ConsumeRemainingBytesAsString();

  SplitIOHandler handler(input, pieces);
  TIdSocksInfo socks;
  socks.SetVersion(version);
  socks.SetReplyTimeout(1000);
  if (password) {
    socks.SetAuthentication(saUsernamePassword);
    socks.SetUsername("user");
    socks.SetPassword("secret");
  }
  socks.SetIOHandler(&handler);
  try {
    // An address, not a name: SOCKS 4 resolves the host itself.
    socks.MakeSocksConnection("127.0.0.1", 25);
  } catch (const EIdSocksError&) {
    return 0;
  }
  // The reply lengths of a successful negotiation.
  std::size_t expected = 8;
  if (version == svSocks5) {
    expected = (password ? 4 : 2) + 5;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    std::size_t reply = expected - 5;
    std::size_t rest = at(reply + 3) == 1 ? 3 : at(reply + 3) == 4 ? 15 : at(reply + 4);
    expected += rest + 2;
  }
  FUZZ_CHECK(handler.Consumed() == expected);
  return 0;
}
