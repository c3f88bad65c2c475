// Quoted-printable in the manner of RFC 2045, shaped for encoding one body
// line (with its CR LF) at a time: printable bytes pass, everything else is
// "=" and two upper-case hex digits, a dot that starts an output line is
// "=2E" (so no line needs dot-stuffing), a blank or tab before CR or LF is
// escaped, CR and LF pass as they are, and output lines longer than 71
// characters are cut by soft line breaks ("=" CR LF).
//
//   EncodeStringWith<TIdEncoderQuotedPrintable>("a=b \r\n") == "a=3Db=20\r\n"
#pragma once

#include "coders/encoder_3to4.h"

class TIdEncoderQuotedPrintable : public TIdEncoder {
 public:
  explicit TIdEncoderQuotedPrintable(TComponent* owner = nullptr) : TIdEncoder(owner) {}
  // Any byte count is accepted; the source is read in blocks of 8192 bytes.
  std::string Encode(TStream* source, int byteCount) override;
};
