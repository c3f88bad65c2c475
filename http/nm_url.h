// URL encoding of a text, as a form body is sent: a blank becomes "+",
// letters and digits stay, every other byte becomes "%" and two upper-case
// hexadecimal digits. Texts of any length are encoded (there is no 64 KiB
// limit here; the socket's Write limits what can be sent in one piece).
#pragma once

#include <functional>
#include <string>

#include "framework/classes.h"

using TOnErrorEvent = std::function<void(TObject* sender, const std::string& operation, const std::string& errMsg)>;

class TNMURL : public TComponent {
 public:
  explicit TNMURL(TComponent* owner) : TComponent(owner) {}

  const std::string& InputString() const { return input_; }
  void SetInputString(const std::string& value) { input_ = value; }
  // The UrlEncode of InputString.
  std::string EncodedInput() { return UrlEncode(input_); }

  // Never fails: a failure while encoding raises OnError ("Error during
  // encode") and gives back the input unchanged.
  std::string UrlEncode(const std::string& text);

  TOnErrorEvent OnError;

 private:
  std::string input_;
};
