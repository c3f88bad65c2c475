// Numeric replies over input split into random pieces: the code and text
// lines the connection parses must match a plain scan of the input, a reply
// whose code changes inside it must fail and close the connection, and a
// reply code check must agree with the parsed code.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <string>
#include <vector>

#include "framework/sysutils.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/split_io_handler.h"
#include "net/exceptions.h"
#include "net/tcp_connection.h"

namespace {

bool HasCode(const std::string& line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

// The reply lines a scan of the whole input finds: lines end at LF (a CR
// before it dropped), are trimmed, blank ones are skipped; a line with "-"
// after its code continues the reply until a line that starts with the code
// and a blank, any three digits and a blank, or one shorter than four
// characters. A later line whose code differs from the first line's ends
// the scan as CodeChanged. Incomplete when the input ends (or a line is too
// long) first, or when the reply runs past the connection's cap on lines,
// blank ones counted (its cap on bytes lies beyond the inputs' length).
enum class Scan { Complete, Incomplete, CodeChanged };
Scan ScanReply(const std::string& input, std::size_t limit, std::vector<std::string>& lines) {
  std::size_t pos = 0;
  int read = 0;
  auto next = [&](std::string& line) {
    for (;;) {
      std::size_t lf = input.find('\n', pos);
      if (lf == std::string::npos || lf - pos > limit) return false;
      if (++read > TIdTCPConnection::kMaxReplyLines) return false;
      line = Trim(input.substr(pos, lf - pos));
      pos = lf + 1;
      if (!line.empty()) return true;
    }
  };
  std::string line;
  if (!next(line)) return Scan::Incomplete;
  lines.push_back(line);
  if (line.size() > 3 && line[3] == '-') {
    const std::string marker = UpperCase(line.substr(0, 3) + " ");
    do {
      if (!next(line)) return Scan::Incomplete;
      if (HasCode(lines[0]) && HasCode(line) && line.compare(0, 3, lines[0], 0, 3) != 0) return Scan::CodeChanged;
      lines.push_back(line);
    } while (line.size() >= 4 && UpperCase(line.substr(0, 4)) != marker && !(HasCode(line) && line[3] == ' '));
  }
  return Scan::Complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  KeepNetworkStack();
  FuzzedDataProvider data(bytes, size);
  const int allowed = data.ConsumeIntegralInRange<int>(-1, 600);
  SplitConnection peer(data);
  TIdTCPConnection& connection = peer.Connection();
  const std::string& input = peer.Input();
  connection.SetMaxLineLength(512);

  std::vector<std::string> expected;
  const Scan scan = ScanReply(input, 512, expected);
  const bool complete = scan == Scan::Complete;
  try {
    int code = connection.ReadReply(allowed == -1 ? std::vector<int>{} : std::vector<int>{allowed});
    FUZZ_CHECK(complete);
    FUZZ_CHECK(code == static_cast<std::int16_t>(connection.LastReply()->NumericCode()));
    FUZZ_CHECK(allowed == -1 || static_cast<std::int16_t>(allowed) == code);
  } catch (const EIdProtocolReplyError& e) {
    FUZZ_CHECK(complete && allowed != -1);
    FUZZ_CHECK(static_cast<std::int16_t>(allowed) != static_cast<std::int16_t>(connection.LastReply()->NumericCode()));
    FUZZ_CHECK(e.ReplyCode() == connection.LastReply()->NumericCode());
  } catch (const EIdReplyCodeChanged&) {
    FUZZ_CHECK(scan == Scan::CodeChanged);
    FUZZ_CHECK(!connection.Connected());  // nothing more is read out of step
  } catch (const EIdException&) {
    FUZZ_CHECK(scan == Scan::Incomplete);
  }
  if (complete) {
    const TIdRFCReply& reply = *connection.LastReply();
    FUZZ_CHECK(reply.Text()->Count() == static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      FUZZ_CHECK(reply.Text()->Strings(static_cast<int>(i)) == (expected[i].size() > 4 ? expected[i].substr(4) : ""));
    }
    std::string code = Trim(expected[0].substr(0, 4));
    if (code.size() == 4 && code[3] == '-') code.resize(3);
    // A first line without a code: the final line's code decides.
    const std::string& last = expected.back();
    if (expected.size() > 1 && HasCode(last) && last.compare(0, 3, expected[0], 0, 3) != 0) code = last.substr(0, 3);
    FUZZ_CHECK(reply.TextCode() == code);
    FUZZ_CHECK(reply.NumericCode() == StrToIntDef(code, 0));
    FUZZ_CHECK(reply.DisplayName().compare(0, code.size(), code) == 0);
  }
  return 0;
}
