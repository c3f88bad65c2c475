// The encoder family and its 3-to-4 coders: base64 (TIdEncoderMIME),
// uuencode (TIdEncoderUUE) and xxencode (TIdEncoderXXE). Each maps groups of
// three bytes to four characters of a 64-character table; the uuencode and
// xxencode coders put a length character in front of what they encode. None
// of them inserts line breaks: cutting data into lines is the part encoders'
// business (coders/message_encoder.h).
//
//   EncodeStringWith<TIdEncoderMIME>("abc") == "YWJj"
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "framework/streams.h"
#include "net/component.h"

// The byte count that means "everything up to the end of the stream".
constexpr int kEncodeAll = 2147483647;

class TIdEncoder : public TIdBaseComponent {
 public:
  explicit TIdEncoder(TComponent* owner = nullptr) : TIdBaseComponent(owner) {}
  // Encodes up to `byteCount` bytes read from the source's current position;
  // the position advances by the bytes read.
  virtual std::string Encode(TStream* source, int byteCount) = 0;
};

// A class reference: makes a new encoder of one class with no owner.
using TIdEncoderClass = std::unique_ptr<TIdEncoder> (*)();
template <class T>
std::unique_ptr<TIdEncoder> NewEncoder() {
  return std::make_unique<T>(nullptr);
}

// Encodes the bytes of `text` (read in place, not copied) with `encoder`.
std::string EncodeString(TIdEncoder* encoder, const std::string& text);
// Makes an encoder of the class, encodes `text` with it and frees it.
std::string EncodeStringWith(TIdEncoderClass encoderClass, const std::string& text);
template <class T>
std::string EncodeStringWith(const std::string& text) {
  return EncodeStringWith(&NewEncoder<T>, text);
}

class TIdEncoder3to4 : public TIdEncoder {
 public:
  using TIdEncoder::TIdEncoder;
  // The byte count must be a multiple of 3 unless it is kEncodeAll; otherwise
  // EIdException "Uneven size in Encode." is raised before anything is read.
  std::string Encode(TStream* source, int byteCount) override;
  // Four characters for three bytes.
  std::string EncodeGroup(unsigned char b1, unsigned char b2, unsigned char b3) const;

  // 64 characters; position i stands for the 6-bit value i.
  const std::string& CodingTable() const { return *coding_table_; }
  char FillChar() const { return fill_char_; }
  void SetFillChar(char c) { fill_char_ = c; }

 protected:
  void SetCodingTable(const std::string& table) { coding_table_ = &table; }

 private:
  const std::string* coding_table_ = nullptr;
  char fill_char_ = '=';
};

class TIdEncoderMIME : public TIdEncoder3to4 {
 public:
  explicit TIdEncoderMIME(TComponent* owner = nullptr);
};

// Puts the table character for the number of bytes encoded in front.
class TIdEncoderUUEBase : public TIdEncoder3to4 {
 public:
  using TIdEncoder3to4::TIdEncoder3to4;
  // The length character can count at most 63 bytes; a longer piece raises
  // EIdException before anything is read.
  std::string Encode(TStream* source, int byteCount) override;
};

class TIdEncoderUUE : public TIdEncoderUUEBase {
 public:
  explicit TIdEncoderUUE(TComponent* owner = nullptr);
};

class TIdEncoderXXE : public TIdEncoderUUEBase {
 public:
  explicit TIdEncoderXXE(TComponent* owner = nullptr);
};

// The program-wide coding tables.
const std::string& Base64CodingTable();
const std::string& UUECodingTable();
const std::string& XXECodingTable();

// Encodes `size` bytes (any count) into ((size + 2) / 3) * 4 characters at
// `out`, with `fill` in place of the missing characters of a short last
// group. The loop behind every 3-to-4 coder, shared with the part encoders.
void Encode3to4Block(const unsigned char* in, std::size_t size, const char* table, char fill, char* out);

// The same loop for long inputs: two characters for each 12 bits of input,
// one look-up where the plain loop makes two. Built once per encoding
// (8 KiB), so it pays off for a part, not for a header word.
class TCodingPairs {
 public:
  explicit TCodingPairs(const char* table);
  void EncodeBlock(const unsigned char* in, std::size_t size, char fill, char* out) const;

 private:
  const char* table_;
  char pairs_[4096][2];
};
