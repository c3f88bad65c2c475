// Encodes a stream into lines of base64 (uuMime) or uuencode (uuCode) text,
// 45 input bytes per line, each line ended by CR LF; uuCode lines start with
// the byte count and the output ends with a line of the grave accent. Used
// for the credentials of the Basic authorization header. There is no
// decoding; OnBeginDecode and OnEndDecode are never raised.
#pragma once

#include "framework/classes.h"
#include "framework/streams.h"

enum UUMethods { uuMime = 0, uuCode = 1 };

class TNMUUProcessor : public TComponent {
 public:
  explicit TNMUUProcessor(TComponent* owner) : TComponent(owner) {}

  UUMethods Method() const { return method_; }
  void SetMethod(UUMethods method) { method_ = method; }
  // Set by the caller, not owned.
  TStream* InputStream() const { return input_; }
  void SetInputStream(TStream* stream) { input_ = stream; }
  TStream* OutputStream() const { return output_; }
  void SetOutputStream(TStream* stream) { output_ = stream; }

  // Encodes InputStream from its start into OutputStream; afterwards (also
  // after a failure, which then reaches the caller) OutputStream is rewound
  // to 0 and OnEndEncode is raised.
  void EncodeStream();

  TNotifyEvent OnBeginEncode, OnEndEncode, OnBeginDecode, OnEndDecode;

 private:
  void Encode();
  UUMethods method_ = uuMime;
  TStream* input_ = nullptr;
  TStream* output_ = nullptr;
};
