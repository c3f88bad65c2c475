// The HTTP client's whole response path: status line, header block
// (cookies, redirections, Content-Length) and body come from the fuzz input,
// over sockets in memory (memory_sockets.h). Every connection goes to the
// in-memory peer, so a redirection the input names is parsed and followed,
// but never leaves the process. The transaction ends with a result or an
// exception; a 2xx body is exactly what followed the header, or, in the
// chunked transfer coding, what a decoder of its own (below) makes of it.
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/exception.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_sockets.h"
#include "http/nm_http.h"

namespace {

// The header's Transfer-Encoding values, read again from Header: any
// "Transfer-Encoding:" line (name in any case), joined.
std::string TransferCodings(const std::string& header) {
  std::string codings;
  std::string::size_type start = header.find('\n');  // after the status line
  while (start != std::string::npos && start + 1 < header.size()) {
    const std::string::size_type end = header.find('\n', start + 1);
    const std::string line = header.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    static const std::string kName = "transfer-encoding:";
    if (line.size() >= kName.size()) {
      std::string name = line.substr(0, kName.size());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == kName)
        for (char c : line.substr(kName.size()))
          if (c != ' ' && c != '\t' && c != '\r' && c != ',')
            codings += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    start = end;
  }
  return codings;
}

// The chunked body at the start of `text` decoded whole, nothing when it is
// malformed or unfinished. Lines end in LF, a CR allowed just before it.
std::optional<std::string> DecodeChunked(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  // The next line without its line end; nothing for a stray CR or no LF.
  auto line = [&]() -> std::optional<std::string> {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return std::nullopt;
    std::string l = text.substr(at, lf - at);
    at = lf + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l;
  };
  for (;;) {
    const std::optional<std::string> sizeLine = line();
    if (!sizeLine || sizeLine->find('\r') != std::string::npos || sizeLine->size() > 4096) return std::nullopt;
    std::size_t digits = 0;
    unsigned long long size = 0;
    while (digits < sizeLine->size() && std::isxdigit(static_cast<unsigned char>((*sizeLine)[digits]))) {
      if (size >> 56) return std::nullopt;
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>((*sizeLine)[digits++])));
      size = size * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0) return std::nullopt;
    std::size_t rest = digits;
    while (rest < sizeLine->size() && ((*sizeLine)[rest] == ' ' || (*sizeLine)[rest] == '\t')) ++rest;
    if (rest < sizeLine->size() && (*sizeLine)[rest] != ';') return std::nullopt;
    if (size == 0) break;
    if (size > text.size() - at) return std::nullopt;
    out += text.substr(at, size);
    at += size;
    if (text.compare(at, 2, "\r\n") == 0) at += 2;
    else if (text.compare(at, 1, "\n") == 0) at += 1;
    else return std::nullopt;
  }
  for (;;) {  // the trailer, up to its empty line
    const std::size_t lineStart = at;
    const std::optional<std::string> field = line();
    if (!field) return std::nullopt;
    if (field->empty()) return out;
    if (text[lineStart] == '\r') return std::nullopt;  // a CR that starts a line ends the trailer
  }
}

}  // namespace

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
  // close loses its last, unfinished line. A chunked body (a 204 has none)
  // is the decoded text; any other coding fails.
  if (http.ReplyCode() >= 200 && http.ReplyCode() < 299) {
    const std::string expected = requests > 1 ? memory_sockets::kLaterResponse : response;
    FUZZ_CHECK(expected.compare(0, http.Header().size(), http.Header()) == 0);
    const std::string codings = TransferCodings(http.Header());
    if (!codings.empty() && http.ReplyCode() != 204) {
      FUZZ_CHECK(codings == "chunked");
      const std::optional<std::string> decoded = DecodeChunked(expected.substr(http.Header().size()));
      FUZZ_CHECK(decoded && *decoded == http.Body());
    } else if (!http.Body().empty()) {
      FUZZ_CHECK(http.Header() + http.Body() == expected);
    }
  }
  return 0;
}
