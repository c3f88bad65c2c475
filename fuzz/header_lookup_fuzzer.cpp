// Header lookups by name in the HTTP client's header list, sorted and not,
// under a random sequence of set, delete and lookup operations: a line
// found has the name asked for, an unsorted list finds the first such line,
// a sorted list stays sorted, and setting a value leaves exactly that value
// findable (unsorted) or present (sorted).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/sysutils.h"
#include "fuzz/fuzz_check.h"
#include "http/ex_string_list.h"

namespace {

std::string NameOf(const std::string& line, bool& hasName) {
  std::string::size_type colon = line.find(':');
  hasName = colon != std::string::npos;
  return hasName ? line.substr(0, colon) : std::string();
}

int FirstWithName(const TExStringList& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i) {
    bool hasName;
    std::string lineName = NameOf(list[i], hasName);
    if (hasName && SameText(lineName, name)) return i;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  TExStringList list;
  const bool sorted = data.ConsumeBool();
  list.SetSorted(sorted);
  for (int ops = 0; ops < 64 && data.remaining_bytes() > 0; ++ops) {
    const int op = data.ConsumeIntegralInRange<int>(0, 2);
    const std::string name = data.ConsumeRandomLengthString(24);
    const std::string value = data.ConsumeRandomLengthString(24);
    if (op == 0) {
      list.Add(name + value);  // any line, with or without a name
      continue;
    }
    if (op == 1) {
      list.SetHeader(name, value);
      // A name with a ":" is not the name of the line it makes.
      if (name.find(':') != std::string::npos) continue;
      if (!value.empty() && !sorted) FUZZ_CHECK(list[list.IndexOfHeader(name)] == name + ": " + value);
      if (!value.empty() && sorted) FUZZ_CHECK(list.IndexOf(name + ": " + value) >= 0);
    }
    const int index = list.IndexOfHeader(name);
    FUZZ_CHECK(index >= -1 && index < list.Count());
    if (index >= 0) {
      bool hasName;
      const std::string found = NameOf(list[index], hasName);
      FUZZ_CHECK(SameText(found, name));
    }
    if (!sorted) FUZZ_CHECK(index == FirstWithName(list, name));
    for (int i = 1; sorted && i < list.Count(); ++i) FUZZ_CHECK(CompareText(list[i - 1], list[i]) <= 0);
  }
  return 0;
}
