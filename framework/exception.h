// The run-time library's exception classes. Every failure in the system is an
// exception derived from Exception, which carries the message text that the
// application's error box shows.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define TERVOLIN_EXCEPTION(Name, Base) \
  class Name : public Base {           \
   public:                             \
    using Base::Base;                  \
  }

TERVOLIN_EXCEPTION(EConvertError, Exception);  // text that is not a number, bad assignment
TERVOLIN_EXCEPTION(EListError, Exception);     // index out of bounds
TERVOLIN_EXCEPTION(EStringListError, EListError);
TERVOLIN_EXCEPTION(EStreamError, Exception);
TERVOLIN_EXCEPTION(EFOpenError, EStreamError);  // a file stream could not open its file
TERVOLIN_EXCEPTION(EFCreateError, EStreamError);
TERVOLIN_EXCEPTION(EReadError, EStreamError);
TERVOLIN_EXCEPTION(EWriteError, EStreamError);
TERVOLIN_EXCEPTION(EInOutError, Exception);  // text-file I/O
TERVOLIN_EXCEPTION(EThread, Exception);
// Raised to end an operation silently; the default handler shows nothing for it.
TERVOLIN_EXCEPTION(EAbort, Exception);

// printf-style formatting into a std::string, for messages with "%s" and "%d".
// (gnu_printf: the C99 forms such as %zu on every system, also with mingw-w64;
// clang knows that form only as printf.)
#if defined(__clang__)
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#endif
