// Speed of the mail encoders and of the header list.
//
// TERVOLIN_BENCH_DATA names a file for the base64 file benchmark (the
// comparison script passes the same file to coreutils); TERVOLIN_BENCH_TEXT
// a text file for the quoted-printable ones (the script passes it to
// Python's binascii.b2a_qp). Without them, generated data is used.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "coders/date_text.h"
#include "coders/encoder_quoted_printable.h"
#include "coders/message_encoder.h"
#include "framework/streams.h"
#include "message/header_list.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const std::string& RandomData() {
  static const std::string data = [] {
    std::mt19937_64 rng(42);
    std::string s(256u << 20, '\0');
    for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(&s[i], &v, 8);
    }
    return s;
  }();
  return data;
}

// Text lines of 20 to 120 characters: Polish (ISO-8859-2) words, digits,
// punctuation, now and then a trailing blank or a leading dot.
const std::string& QpText() {
  static const std::string text = [] {
    if (const char* path = std::getenv("TERVOLIN_BENCH_TEXT")) return ReadFile(path);
    std::mt19937 rng(7);
    const char* words[] = {"kurs",  "z\xb3otego", "WIG20",  "notowania", "sp\xf3\xb3ka", "2345,67",
                           "+1,2%", "ga\xbf",     "je\xbf", "=",         "wolumen",      "obrot\xf3w"};
    std::string s;
    while (s.size() < (64u << 20)) {
      std::string line = rng() % 20 == 0 ? "." : "";
      std::size_t target = 20 + rng() % 100;
      while (line.size() < target) line += std::string(words[rng() % 12]) + " ";
      if (rng() % 4) line.pop_back();
      s += line + "\r\n";
    }
    return s;
  }();
  return text;
}

// Base64 of 256 MiB through the MIME part encoder into a memory stream.
// The destination is kept between iterations and filled once before timing,
// as a long-lived buffer would be: the time is the encoder's, not the first
// touch of fresh pages (see BM_MimePartEncoderFileFreshStream for that).
void BM_MimePartEncoder(benchmark::State& state) {
  const std::string& data = RandomData();
  TIdReadMemoryStream source;
  source.SetPointer(data.data(), static_cast<long long>(data.size()));
  TIdMessageEncoderMIME encoder;
  TMemoryStream destination;
  encoder.Encode(&source, &destination);
  for (auto _ : state) {
    destination.SetPosition(0);
    encoder.Encode(&source, &destination);
    benchmark::DoNotOptimize(destination.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_MimePartEncoder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same from a file, as EncodeFile reads attachments.
void BM_MimePartEncoderFile(benchmark::State& state) {
  const char* path = std::getenv("TERVOLIN_BENCH_DATA");
  if (path == nullptr) {
    state.SkipWithError("TERVOLIN_BENCH_DATA is not set");
    return;
  }
  TIdMessageEncoderMIME encoder;
  TMemoryStream destination;
  EncodeFile(&encoder, path, &destination);
  for (auto _ : state) {
    destination.SetPosition(0);
    EncodeFile(&encoder, path, &destination);
    benchmark::DoNotOptimize(destination.Memory());
  }
  state.counters["output_bytes"] = static_cast<double>(destination.Size());
}
BENCHMARK(BM_MimePartEncoderFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the file into a new memory stream each time: its growth and the
// first touch of every output page included.
void BM_MimePartEncoderFileFreshStream(benchmark::State& state) {
  const char* path = std::getenv("TERVOLIN_BENCH_DATA");
  if (path == nullptr) {
    state.SkipWithError("TERVOLIN_BENCH_DATA is not set");
    return;
  }
  for (auto _ : state) {
    TIdMessageEncoderMIME encoder;
    TMemoryStream destination;
    EncodeFile(&encoder, path, &destination);
    benchmark::DoNotOptimize(destination.Memory());
  }
}
BENCHMARK(BM_MimePartEncoderFileFreshStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quoted-printable of the whole text in one call.
void BM_QuotedPrintableWhole(benchmark::State& state) {
  const std::string& text = QpText();
  TIdEncoderQuotedPrintable qp;
  for (auto _ : state) benchmark::DoNotOptimize(EncodeString(&qp, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_QuotedPrintableWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// Line by line with EncodeStringWith, as the transmission encodes text parts.
void BM_QuotedPrintableLines(benchmark::State& state) {
  const std::string& text = QpText();
  for (auto _ : state) {
    std::size_t start = 0;
    std::size_t total = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      end = end == std::string::npos ? text.size() : end + 2;
      total += EncodeStringWith<TIdEncoderQuotedPrintable>(text.substr(start, end - start)).size();
      start = end;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_QuotedPrintableLines)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string LongValue(int i) {
  std::string v = "value " + std::to_string(i);
  while (v.size() < 180) v += " word, \"quoted text\" more";
  return v;
}

TIdHeaderList MakeList(int n) {
  TIdHeaderList h;
  h.SetFoldOnWrite(false);
  for (int i = 0; i < n; ++i) h.Add("X-Header-" + std::to_string(i) + ": " + LongValue(i));
  h.SetFoldOnWrite(true);
  return h;
}

// One PutValue replacing a header in the middle of a list of N lines (the
// look-up scans from the start): time per call grows with N.
void BM_PutValueReplace(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  TIdHeaderList h = MakeList(n);
  std::string name = "X-Header-" + std::to_string(n / 2);
  std::string value = LongValue(n / 2);
  for (auto _ : state) h.PutValue(name, value);
  state.SetComplexityN(n);
}
BENCHMARK(BM_PutValueReplace)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

// Folding every line of a list of N header lines of 200 characters.
void BM_FoldAll(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  TIdHeaderList h = MakeList(n);
  for (auto _ : state) {
    std::size_t lines = 0;
    for (int i = 0; i < h.Count(); ++i) lines += static_cast<std::size_t>(h.FoldHeaderLine(h[i])->Count());
    benchmark::DoNotOptimize(lines);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_FoldAll)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Building a list of N distinct headers with PutValue: every call scans the
// list, so the whole build is quadratic (lists of tens of lines in practice).
void BM_PutValueBuild(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TIdHeaderList h;
    for (int i = 0; i < n; ++i) h.PutValue("X-Header-" + std::to_string(i), LongValue(i));
    benchmark::DoNotOptimize(h.Count());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_PutValueBuild)->Arg(1000)->Arg(10000)->Complexity(benchmark::oNSquared)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
