// Reads lines of 80 bytes (78 characters and CR LF) from an in-process server
// over 127.0.0.1, for bench/run_all.sh:
//
//   line_read readline [n]   TIdTCPConnection::ReadLine, n lines (default 1,000,000)
//   line_read memchr [n]     the plain reference: recv into 32 KiB, memchr for
//                            each line feed, one string per line without its
//                            line end
//
// Prints "<mode> <lines> <seconds> s"; the time runs from the connect to the
// last line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/net/loopback.h"
#include "net/tcp_client.h"

namespace {

std::size_t ReadLines(int port, int count) {
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.Connect();
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += client.ReadLine().size();
  client.Disconnect();
  return bytes;
}

std::size_t RecvMemchr(int port, int count) {
  platform::SOCKET c = bench::ConnectLoopback(port);
  std::vector<char> buf(32768);
  std::size_t bytes = 0, held = 0;
  int lines = 0;
  while (lines < count) {
    int n = platform::recv(c, buf.data() + held, static_cast<int>(buf.size() - held), 0);
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + held + n;
    const char* lf;
    while ((lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      std::size_t length = static_cast<std::size_t>(lf - p);
      if (length > 0 && lf[-1] == '\r') --length;
      std::string line(p, length);
      bytes += line.size();
      ++lines;
      p = lf + 1;
    }
    held = static_cast<std::size_t>(end - p);
    std::memmove(buf.data(), p, held);
  }
  platform::closesocket(c);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000000;
  if ((mode != "readline" && mode != "memchr") || count <= 0) {
    std::fprintf(stderr, "usage: line_read readline|memchr [lines]\n");
    return 2;
  }
  TIdComponent keep(nullptr);  // the socket stack lives across the run
  const std::string data = bench::Lines(count);
  bench::LoopbackServer server([&](platform::SOCKET s) { bench::SendAll(s, data); });
  auto start = std::chrono::steady_clock::now();
  std::size_t bytes = mode == "readline" ? ReadLines(server.Port(), count) : RecvMemchr(server.Port(), count);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (bytes != static_cast<std::size_t>(count) * 78) {
    std::fprintf(stderr, "line_read: got %zu bytes of text, expected %zu\n", bytes,
                 static_cast<std::size_t>(count) * 78);
    return 1;
  }
  std::printf("%s %d %.4f s\n", mode.c_str(), count, seconds);
  return 0;
}
