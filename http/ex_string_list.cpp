/*
 * Finds a header line by its name, in list order or by bisection, and has the setter change at
 * most that one line, even if others share the name.
 */
#include "http/ex_string_list.h"

#include "framework/sysutils.h"

namespace {

// The name of a header line, and whether it has one.
bool LineName(const std::string& line, std::string& name) {
  std::string::size_type colon = line.find(':');
  if (colon == std::string::npos) {
    name.clear();
    return false;
  }
  name.assign(line, 0, colon);
  return true;
}

}  // namespace

int TExStringList::IndexOfHeader(const std::string& name) const {
  std::string lineName;
  if (!Sorted()) {
    for (int i = 0; i < Count(); ++i) {
      // LineName is tested first, so a line without a colon does not match even an empty name.
      if (LineName(Strings(i), lineName) && SameText(lineName, name)) return i;
    }
    return -1;
  }
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    LineName(Strings(mid), lineName);
    int c = CompareText(lineName, name);
    if (c == 0) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

void TExStringList::SetHeader(const std::string& name, const std::string& value) {
  int index = IndexOfHeader(name);
  // TNMHTTP::BuildRequest relies on this to send no line for a withheld cookie.
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string line = name + ": " + value;
  if (index < 0) {
    Add(line);
  } else if (Sorted()) {
    Delete(index);
    Add(line);
  } else {
    Put(index, line);
  }
}
