// Line reading and writing speed of the TCP transport.
//
//   BM_ReadLineLoopback/BM_RecvMemchrLoopback: 1,000,000 lines of 80 bytes
//     (78 characters and CR LF) from an in-process server over 127.0.0.1,
//     read with ReadLine and, as the reference, with recv + memchr.
//   BM_ReadLineFromMemory/N: N lines fed from memory in 32 KiB receives;
//     the time per line must not grow with N (the input buffer does not move
//     its unread data per line).
//   BM_MessageRoundTrip/nagle: a 20-line message written line by line, then
//     the wait for the "250" answer, with Nagle on (1) and off (0).
//   BM_Connect/ms: Connect(ms) to 127.0.0.1, then Disconnect: 5000 bounded
//     (the connect thread and the wait for it), -1 a plain connect.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include <algorithm>
#include <vector>

#include "bench/net/loopback.h"
#include "net/tcp_client.h"
#include "platform/winsock.h"

namespace {

using bench::ConnectLoopback;
using bench::Lines;
using bench::LoopbackServer;
using bench::SendAll;

constexpr int kLines = 1000000;

const std::string& Payload() {
  static const std::string payload = Lines(kLines);
  return payload;
}

void BM_ReadLineLoopback(benchmark::State& state) {
  TIdComponent keep(nullptr);
  const std::string& data = Payload();
  for (auto _ : state) {
    LoopbackServer server([&](platform::SOCKET s) { SendAll(s, data); });
    TIdTCPClient client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.Connect();
    std::size_t bytes = 0;
    for (int i = 0; i < kLines; ++i) bytes += client.ReadLine().size();
    benchmark::DoNotOptimize(bytes);
    client.Disconnect();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadLineLoopback)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_RecvMemchrLoopback(benchmark::State& state) {
  TIdComponent keep(nullptr);
  const std::string& data = Payload();
  std::vector<char> buf(32768);
  for (auto _ : state) {
    LoopbackServer server([&](platform::SOCKET s) { SendAll(s, data); });
    platform::SOCKET c = ConnectLoopback(server.Port());
    long lines = 0;
    for (;;) {
      int n = platform::recv(c, buf.data(), static_cast<int>(buf.size()), 0);
      if (n <= 0) break;
      const char* p = buf.data();
      const char* end = p + n;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++lines;
        ++p;
      }
    }
    benchmark::DoNotOptimize(lines);
    platform::closesocket(c);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_RecvMemchrLoopback)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Hands out 32 KiB pieces of a block it does not copy (copying tens of
// megabytes per run would dominate the figure).
class BlockIOHandler : public TIdIOHandler {
 public:
  explicit BlockIOHandler(const std::string& data) : TIdIOHandler(nullptr), data_(data) { Open(); }
  bool WaitReadable(int) override { return true; }
  int Recv(void* buffer, int length) override {
    std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(length), 32768, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int Send(const void*, int length) override { return length; }

 private:
  const std::string& data_;
  std::size_t pos_ = 0;
};

void BM_ReadLineFromMemory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string data = Lines(count);
  for (auto _ : state) {
    BlockIOHandler handler(data);
    TIdTCPConnection connection(nullptr);
    connection.SetIOHandler(&handler);
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += connection.ReadLine().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_ReadLineFromMemory)
    ->Arg(125000)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN)
    ->UseRealTime();

// The server answers "250 OK" once it has the whole message (up to "." CR LF).
void BM_MessageRoundTrip(benchmark::State& state) {
  TIdComponent keep(nullptr);
  const bool nagle = state.range(0) != 0;
  const int rounds = static_cast<int>(state.max_iterations);
  LoopbackServer server([rounds](platform::SOCKET s) {
    std::string got;
    char buf[4096];
    for (int r = 0; r < rounds; ++r) {
      std::size_t at;
      while ((at = got.find("\r\n.\r\n")) == std::string::npos) {
        int n = platform::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
      }
      got.erase(0, at + 5);
      SendAll(s, "250 OK\r\n");
    }
  });
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetUseNagle(nagle);
  client.Connect();
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) client.WriteLine("Line " + std::to_string(i) + " of the message body, short.");
    client.WriteLine(".");
    client.ReadReply({250});
  }
  client.Disconnect();
}
BENCHMARK(BM_MessageRoundTrip)->Arg(1)->Arg(0)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_Connect(benchmark::State& state) {
  TIdComponent keep(nullptr);
  for (auto _ : state) {
    LoopbackServer server([](platform::SOCKET) {});
    TIdTCPClient client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.Connect(static_cast<int>(state.range(0)));
    client.Disconnect();
  }
}
BENCHMARK(BM_Connect)->Arg(5000)->Arg(-1)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
