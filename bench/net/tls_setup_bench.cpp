// What a TLS channel costs to set up before its handshake, with the
// system's trust store (OpenSSL's default verify paths; SSL_CERT_FILE picks
// another bundle):
//   BM_TlsChannelSetUp: a channel on a fresh socket, no CA file.
//   BM_TlsChannelSetUpWithCAFile: the same with one private authority as
//     its CA file (the first certificate of /etc/ssl/certs, or the file
//     TERVOLIN_BENCH_CA_FILE names).
// The figure is per channel; a quote cycle over https with STARTTLS makes two.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tls.h"
#include "platform/winsock.h"

namespace {

std::string OneAuthority() {
  if (const char* named = std::getenv("TERVOLIN_BENCH_CA_FILE")) return named;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/ssl/certs", error)) {
    if (entry.path().extension() == ".pem") return entry.path().string();
  }
  return "";
}

void SetUpChannels(benchmark::State& state, const std::string& caFile) {
  static const bool started = platform::WSAStartup(0x0202, nullptr) == 0;
  if (!started) {
    state.SkipWithError("no sockets");
    return;
  }
  for (auto _ : state) {
    platform::SOCKET s = platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
    {
      platform::TlsChannel channel(s, platform::TlsOptions{"mail.example", caFile});
      if (channel.Failure() != platform::TlsFailure::None) {
        state.SkipWithError(channel.FailureText().c_str());
        platform::closesocket(s);
        break;
      }
      benchmark::DoNotOptimize(&channel);
    }
    platform::closesocket(s);
  }
  state.SetLabel(caFile.empty() ? "system store" : "system store + " + caFile);
}

void BM_TlsChannelSetUp(benchmark::State& state) { SetUpChannels(state, ""); }

void BM_TlsChannelSetUpWithCAFile(benchmark::State& state) {
  const std::string caFile = OneAuthority();
  if (caFile.empty()) {
    state.SkipWithError("no certificate in /etc/ssl/certs; set TERVOLIN_BENCH_CA_FILE");
    return;
  }
  SetUpChannels(state, caFile);
}

BENCHMARK(BM_TlsChannelSetUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsChannelSetUpWithCAFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
