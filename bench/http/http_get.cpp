// Drives the HTTP client for bench/http_vs_curl.sh.
//
//   http_get URL            Get into memory; prints "memory <bytes> <seconds> s"
//   http_get --ca CA URL    the same for an https URL, trusting the CA file CA
//   http_get URL FILE       Get with InputFileMode into FILE; prints "file <bytes> <seconds> s"
//   http_get --touch MIB    fills that many MiB of fresh memory the way Get
//                           fills its body (the floor of an in-memory Get on
//                           this machine); prints "touch <bytes> <seconds> s"
//   http_get --touch-plain MIB  the same with malloc + memset per 64 KiB
//   http_get --idle PORT MS ReadLn on a connection to 127.0.0.1:PORT that never
//                           sends, ended by a TimeOut of MS; prints
//                           "idle <wall s> s <cpu s> cpu"
//   http_get --idle-tls PORT MS CA  the same over TLS (trusting CA): the
//                           handshake, then ReadLn, ended by a TimeOut of MS
//                           wherever the server stops answering
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "http/nm_http.h"
#include "platform/system.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--idle") {
    TPowersock sock(nullptr);
    sock.SetHost("127.0.0.1");
    sock.SetPort(std::atoi(argv[2]));
    sock.Connect();
    sock.SetTimeOut(std::atoi(argv[3]));
    std::clock_t cpu = std::clock();
    auto start = std::chrono::steady_clock::now();
    try {
      sock.ReadLn();
    } catch (const EAbortError&) {
      // the time-out, as expected
    }
    std::printf("idle %.3f s %.4f cpu\n", Since(start), double(std::clock() - cpu) / CLOCKS_PER_SEC);
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "--idle-tls") {
    TPowersock sock(nullptr);
    sock.SetHost("127.0.0.1");
    sock.SetPort(std::atoi(argv[2]));
    sock.SetCAFile(argv[4]);
    sock.Connect();
    sock.SetTimeOut(std::atoi(argv[3]));
    std::clock_t cpu = std::clock();
    auto start = std::chrono::steady_clock::now();
    try {
      sock.StartTLS("127.0.0.1");
      sock.ReadLn();
    } catch (const ESockError&) {
      // the time-out, in the handshake or in the read
    }
    std::printf("idle %.3f s %.4f cpu\n", Since(start), double(std::clock() - cpu) / CLOCKS_PER_SEC);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--touch-plain") {
    const std::size_t size = static_cast<std::size_t>(std::atoll(argv[2])) << 20;
    auto start = std::chrono::steady_clock::now();
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) return 1;
    for (std::size_t at = 0; at < size; at += 65536) std::memset(block + at, 'x', 65536);
    double seconds = Since(start);
    std::printf("touch %zu %.4f s\n", size, seconds);
    std::free(block);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--touch") {
    // The floor of any in-memory Get here: filling that much fresh memory.
    std::string body;
    std::string chunk(65536, 'x');
    long long mib = std::atoll(argv[2]);
    auto start = std::chrono::steady_clock::now();
    body.reserve(static_cast<std::size_t>(mib) << 20);
    platform::AdviseHugePages(body.data(), body.capacity());  // as CaptureString does
    for (long long i = 0; i < mib * 16; ++i) body.append(chunk);
    std::printf("touch %zu %.4f s\n", body.size(), Since(start));
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_get URL [FILE] | --idle PORT MS\n");
    return 2;
  }
  TNMHTTP http(nullptr);
  http.SetMaxBodySize(0);  // the file measured is larger than the default cap
  if (argc > 3 && std::string(argv[1]) == "--ca") {
    http.SetAllowSecure(true);
    http.SetCAFile(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc > 2) {
    http.SetInputFileMode(true);
    http.SetBody(argv[2]);
  }
  auto start = std::chrono::steady_clock::now();
  try {
    http.Get(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_get: %s\n", e.what());
    return 1;
  }
  double seconds = Since(start);
  long long bytes = argc > 2 ? http.ReceivedCount() : static_cast<long long>(http.Body().size());
  std::printf("%s %lld %.4f s\n", argc > 2 ? "file" : "memory", bytes, seconds);
  return http.ReplyCode() == 200 ? 0 : 1;
}
