/*
 * Turns the input stream into text lines block by block, three bytes giving four characters of six
 * bits each; EncodeStream wraps that loop with the rewinds and events.
 */
#include "http/nm_uu_processor.h"

#include <string>

namespace {

const char kMimeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The uuencode alphabet: 0 is the grave accent, 1..63 are '!'..'_'.
char UuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + v); }

}  // namespace

void TNMUUProcessor::EncodeStream() {
  input_->SetPosition(0);
  if (OnBeginEncode) OnBeginEncode(this);
  auto finish = [this] {
    if (output_ != nullptr) output_->SetPosition(0);
    if (OnEndEncode) OnEndEncode(this);
  };
  try {
    Encode();
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The encoding failure is the one the caller hears about.
    }
    throw;
  }
  finish();
}

void TNMUUProcessor::Encode() {
  const bool mime = method_ == uuMime;
  auto ch = [mime](unsigned v) { return mime ? kMimeAlphabet[v & 63] : UuChar(v & 63); };
  // A multiple of 3, so a full block leaves no tail and needs no padding: 45 bytes give 60
  // characters.
  unsigned char block[45];
  while (input_->Position() < input_->Size()) {
    long long n = input_->Read(block, sizeof block);
    if (n <= 0) break;
    std::string line;
    // The count uses the data alphabet too: a full line starts with 'M' (32 + 45).
    if (!mime) line += ch(static_cast<unsigned>(n));
    long long i = 0;
    for (; i + 3 <= n; i += 3) {
      unsigned v = (block[i] << 16) | (block[i + 1] << 8) | block[i + 2];
      // ch masks to six bits, which drops the higher bits each shift leaves.
      line += ch(v >> 18);
      line += ch(v >> 12);
      line += ch(v >> 6);
      line += ch(v);
    }
    // One byte left over: 0x4D gives 19 and 16, in base64 "TQ==".
    if (n - i == 1) {
      line += ch(block[i] >> 2);
      line += ch((block[i] & 3) << 4);
      if (mime) line += "==";
    } else if (n - i == 2) {
      line += ch(block[i] >> 2);
      line += ch(((block[i] & 3) << 4) | (block[i + 1] >> 4));
      line += ch((block[i + 1] & 15) << 2);
      if (mime) line += "=";
    }
    line += "\r\n";
    output_->WriteString(line);
  }
  if (!mime) output_->WriteString("`\r\n");
}
