// The dot-stuffing filter that every attachment line passes on its way to the
// connection: base64 blocks (nothing to change, the common case) and text
// whose lines often begin with ".".
#include <benchmark/benchmark.h>

#include <string>

#include "framework/streams.h"
#include "smtp/message_client.h"

namespace {

// A sink stream that only counts, so the filter's own cost shows.
class CountingStream : public TStream {
 public:
  long long Read(void*, long long) override { return 0; }
  long long Write(const void*, long long count) override {
    bytes += count;
    return count;
  }
  long long Seek(long long, TSeekOrigin) override { return 0; }
  long long bytes = 0;
};

std::string Block(bool dots) {
  std::string block;
  for (int i = 0; i < 500; ++i) {
    block += dots && i % 2 == 0 ? "." : "Q";
    block += std::string(75, 'w') + "\r\n";
  }
  return block;
}

void BM_DotStuffingStream(benchmark::State& state) {
  const std::string block = Block(state.range(0) != 0);
  CountingStream out;
  TIdDotStuffingStream stuffed(&out);
  for (auto _ : state) stuffed.WriteBuffer(block.data(), static_cast<long long>(block.size()));
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(block.size()));
}
BENCHMARK(BM_DotStuffingStream)->Arg(0)->Arg(1)->ArgName("dots");

}  // namespace

BENCHMARK_MAIN();
