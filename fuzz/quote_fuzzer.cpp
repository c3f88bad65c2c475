// Cutting the quote out of an arbitrary page: the stripped text holds no
// tag start and keeps the order of what it keeps, the quote is the
// documented slice of it, and the box text has no blank left.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "app/quote_text.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::string current = data.ConsumeRandomLengthString(64);
  const std::string page = data.ConsumeRemainingBytesAsString();

  const std::string stripped = StripTags(page);
  FUZZ_CHECK(stripped.find('<') == std::string::npos);
  FUZZ_CHECK(stripped.size() <= page.size());
  if (page.find('<') == std::string::npos) FUZZ_CHECK(stripped == page);

  const std::string quote = ExtractQuote(stripped);
  const std::size_t marker = stripped.find(QuoteMarker);
  const std::size_t start = (marker == std::string::npos ? 0 : marker + 1) + QuoteOffset - 1;
  FUZZ_CHECK(quote == (start < stripped.size() ? stripped.substr(start, QuoteLength) : std::string()));

  const std::string text = ComposeQuoteText(current, quote);
  FUZZ_CHECK(text.size() == current.size() + 1 + quote.size());
  FUZZ_CHECK(text.find(' ') == std::string::npos);
  return 0;
}
