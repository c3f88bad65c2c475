// TJsonValue: a small reader for the JSON answers of web services (OAuth
// token and metadata answers, the error a mail server sends back for a
// refused token). Those are small objects of strings, numbers and flags;
// a reader of our own keeps the installed libraries free of a further
// dependency that every build, the Windows ones included, would have to
// carry, and keeps the reader bounded: nesting, text size and the number of
// items are capped, so a hostile answer cannot exhaust the stack or memory.
//
//   TJsonValue answer = TJsonValue::Parse(body);   // EJsonError when not JSON
//   std::string token = answer.Get("access_token").AsString();
//   long long seconds = answer.Get("expires_in").AsInteger(3600);
//
// Strings are UTF-8 bytes, \u escapes (surrogate pairs too) decoded.
// Numbers keep their text, so large integers lose nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/exception.h"

class EJsonError : public Exception {
 public:
  using Exception::Exception;
};

class TJsonValue {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  // The whole text as one value (blanks around it allowed), or EJsonError
  // naming the byte where it went wrong.
  static TJsonValue Parse(const std::string& text);
  // The caps of Parse.
  static constexpr int kMaxDepth = 32;  // arrays and objects within each other
  static constexpr std::size_t kMaxTextBytes = 1 << 20;

  TJsonValue() = default;
  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  bool IsObject() const { return kind_ == Kind::Object; }

  // A member of an object; a null value when this is no object or has no
  // such member.
  const TJsonValue& Get(const std::string& name) const;
  bool Has(const std::string& name) const;
  // The text of a string; `fallback` for anything else.
  std::string AsString(const std::string& fallback = "") const;
  // A number without fraction or exponent within long long, or a string of
  // digits (some services quote their numbers); `fallback` otherwise.
  long long AsInteger(long long fallback = 0) const;
  bool AsBoolean(bool fallback = false) const;
  const std::vector<TJsonValue>& Items() const { return items_; }
  const std::map<std::string, TJsonValue>& Members() const { return members_; }

 private:
  friend class TJsonReader;
  Kind kind_ = Kind::Null;
  std::string text_;  // a string's bytes, a number's text
  bool flag_ = false;
  std::vector<TJsonValue> items_;
  std::map<std::string, TJsonValue> members_;
};

// `text` as a JSON string with its quotes, for writing small requests.
std::string JsonQuote(const std::string& text);
