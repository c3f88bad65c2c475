// A string list of HTTP-style header lines ("Name: value") that finds, sets
// and removes a line by its name. The name of a line is its text before the
// first ":", taken exactly (no trimming); a line without ":" has no name.
// Names are compared without regard to case.
#pragma once

#include <string>

#include "framework/string_list.h"

class TExStringList : public TStringList {
 public:
  // Index of the line whose name equals `name`; -1 when there is none. A
  // sorted list is searched by halves (a line without ":" counts as the
  // empty name there).
  int IndexOfHeader(const std::string& name) const;
  // A non-empty value replaces the line found with "name: value", or appends
  // that line; an empty value deletes the line found, if any. On a sorted
  // list the new line is inserted at its sorted place instead of replacing
  // in place, so the list stays sorted.
  void SetHeader(const std::string& name, const std::string& value);
};
