// An ordered list of 8-bit strings, each with an optional object pointer,
// with name/value access ("name=value" lines, the separator configurable),
// an optional sorted mode, and the whole text read or replaced at once.
#pragma once

#include <string>
#include <vector>

#include "framework/classes.h"

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TPersistent {
 public:
  TStringList() = default;
  TStringList(const TStringList& other) : TPersistent() { AssignList(other); }
  TStringList& operator=(const TStringList& other) {
    if (this != &other) AssignList(other);
    return *this;
  }
  ~TStringList() override = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EStringListError "List index out of bounds (%d)" for a bad index.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  virtual void Put(int index, const std::string& s);
  void* Objects(int index) const;
  void PutObject(int index, void* object);

  // Appends (or, when sorted, inserts in order); returns the new index, or
  // the existing index when sorted with dupIgnore and the string is present.
  virtual int Add(const std::string& s);
  int AddObject(const std::string& s, void* object);
  void AddStrings(const TStringList& strings);
  // Raises EStringListError "Operation not allowed on sorted list" when sorted.
  virtual void Insert(int index, const std::string& s);
  virtual void Delete(int index);
  virtual void Clear();
  void Exchange(int a, int b);
  void Move(int from, int to);

  // Index of the first string equal to `s` without regard to case; -1 if none.
  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const void* object) const;

  // Name/value access: a line "name<sep>value"; names compared without regard to case.
  char NameValueSeparator() const { return separator_; }
  void SetNameValueSeparator(char c) { separator_ = c; }
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  virtual int IndexOfName(const std::string& name) const;
  std::string Values(const std::string& name) const;
  // An empty value deletes the line; otherwise replaces or appends "name<sep>value".
  void SetValue(const std::string& name, const std::string& value);

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the content with the lines of `text`, split at CR LF or LF (a lone
  // CR stays in its line); a last line without a line end still counts, and a
  // text ending in a line end adds no empty last line.
  virtual void SetText(const std::string& text);
  // Lines joined by commas, quoted when they hold blanks, commas or quotes.
  std::string CommaText() const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value);
  // Binary search of a sorted list: true and its index when found, else false
  // and the index where it would be inserted.
  bool Find(const std::string& s, int& index) const;
  void Sort();

  bool Equals(const TStringList& other) const;
  void Assign(const TPersistent* source) override;

  // Direct access for loops that do not need bounds checks.
  std::vector<std::string> ToVector() const;

 protected:
  int CompareStrings(const std::string& a, const std::string& b) const;
  void CheckIndex(int index) const;

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };
  void AssignList(const TStringList& other);
  void InsertItem(int index, const std::string& s, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
  char separator_ = '=';
};

using TStrings = TStringList;
