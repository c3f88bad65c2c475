/*
 * Holds a vector of text and object pairs and serves it by index, by search, as name/value lines
 * and as whole text. Add, AddStrings, SetText and SetValue bring new lines in through AddObject,
 * which appends, or asks Find for the place when the list is sorted. Find needs the items in
 * CompareStrings order, so Put and Insert refuse a sorted list, while SetCaseSensitive and
 * AssignList sort it again. Object pointers are stored and copied but not freed here.
 */
#include "framework/string_list.h"

#include <algorithm>
#include <cstring>

#include "framework/exception.h"
#include "framework/sysutils.h"

// The reference points into the vector, so it holds good until the list is next changed.
const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
}

void TStringList::Put(int index, const std::string& s) {
  // Text written in place could break the order that Find's binary search relies on.
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[static_cast<size_t>(index)].text = s;
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].object = object;
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, void* object) {
  int index = Count();
  if (sorted_) {
    // Find sets index to the insertion point even when it returns false. With dupAccept and a
    // match, that is the first equal entry, so the new one goes in front of its equals.
    if (Find(s, index)) {
      // The object passed in is dropped here; the entry already present keeps its own.
      if (duplicates_ == dupIgnore) return index;
      if (duplicates_ == dupError) throw EStringListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::AddStrings(const TStringList& strings) {
  for (const Item& item : strings.items_) AddObject(item.text, item.object);
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  // Unlike CheckIndex, this admits index == Count(), which appends.
  if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
  InsertItem(index, s, nullptr);
}

void TStringList::InsertItem(int index, const std::string& s, void* object) {
  // The temporary Item copies s before the vector shifts or reallocates, so s may refer to a text
  // in this same list.
  items_.insert(items_.begin() + index, Item{s, object});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TStringList::Clear() { items_.clear(); }

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

void TStringList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  // The target index counts after the removal: in a, b, c, d, Move(0, 2) first leaves b, c, d and
  // then gives b, c, a, d.
  Item item = items_[static_cast<size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, item);
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return case_sensitive_ ? a.compare(b) : CompareText(a, b);
}

int TStringList::IndexOf(const std::string& s) const {
  // Ignores case even when case_sensitive_ is set; the lowest matching index wins.
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].text, s)) return static_cast<int>(i);
  return -1;
}

int TStringList::IndexOfObject(const void* object) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].object == object) return static_cast<int>(i);
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  // The first separator splits the line: "a=b=c" has the name "a" and the value "b=c".
  size_t p = s.find(separator_);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  size_t p = s.find(separator_);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i].text;
    size_t p = s.find(separator_);
    if (p != std::string::npos && SameText(s.substr(0, p), name)) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  // A missing name and an empty value give the same result; IndexOfName tells them apart.
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + separator_ + value;
  if (i < 0) {
    Add(line);
  } else if (sorted_) {
    // Put would raise on a sorted list, and the new value may belong elsewhere in the order. Add
    // stores a null object, whereas Put leaves the line's object as it was.
    Delete(i);
    Add(line);
  } else {
    Put(i, line);
  }
}

std::string TStringList::Text() const {
  size_t total = 0;
  for (const Item& item : items_) total += item.text.size() + 2;
  std::string out;
  out.reserve(total);
  for (const Item& item : items_) {
    out += item.text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      Add(text.substr(start));
      break;
    }
    // Testing lf > start keeps the look back inside the current line. "a\r\nb\n\nc" gives a, b, an
    // empty line and c.
    size_t end = (lf > start && text[lf - 1] == '\r') ? lf - 1 : lf;
    Add(text.substr(start, end - start));
    start = lf + 1;
  }
}

std::string TStringList::CommaText() const {
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& s = items_[i].text;
    // Quoting an empty string lets a list of one empty string differ from an empty list.
    bool quote = s.empty() || s.find_first_of(" ,\"\t") != std::string::npos;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) {
    sorted_ = true;
    Sort();
  }
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == case_sensitive_) return;
  case_sensitive_ = value;
  if (sorted_) Sort();
}

bool TStringList::Find(const std::string& s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // With hi already at mid - 1, this ends the loop at the match. Under dupAccept the search
        // goes on leftwards: in a, b, b, c, looking for b hits 1, then passes a and ends with
        // index 1.
        if (duplicates_ != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  // Stable, so strings that compare equal, such as "A" and "a" without case, keep their relative
  // order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].text != other.items_[i].text) return false;
  return true;
}

void TStringList::AssignList(const TStringList& other) {
  // Copies the entries but not the settings; the source may be in another order, hence the sort
  // below.
  items_ = other.items_;
  if (sorted_) Sort();
}

void TStringList::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TStringList*>(source)) {
    if (other != this) AssignList(*other);
    return;
  }
  TPersistent::Assign(source);
}

std::vector<std::string> TStringList::ToVector() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const Item& item : items_) out.push_back(item.text);
  return out;
}
