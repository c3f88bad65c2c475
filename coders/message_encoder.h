// Part encoders: they turn a whole source (an attachment's file) into the
// lines written on the wire - base64 lines for "MIME", "begin"/"end" framed
// uuencode or xxencode blocks for "UUE" and "XXE" - and a registry that maps
// those names (compared without regard to case) to the entries that create
// them. The "MIME" entry also sets a message's multipart Content-Type before
// its headers are built.
//
//   std::unique_ptr<TIdMessageEncoder> e = FindEncoder("UUE")->EncoderClass()();
//   e->SetFilename("a.txt");
//   EncodeFile(e.get(), "/tmp/a.txt", &destination);
#pragma once

#include <memory>
#include <string>

#include "coders/encoder_3to4.h"
#include "framework/streams.h"
#include "net/component.h"

// The fixed boundaries of the multipart bodies; the message transmission
// writes its delimiter lines with the same texts.
extern const char* const kMixedBoundary;    // "=_NextPart_2rfkvupasadvnqw3nerasdf"
extern const char* const kRelatedBoundary;  // "=_NextPart_2relrfksadvnqvupaw3nerasdf"

class TIdMessageEncoder : public TIdComponent {
 public:
  explicit TIdMessageEncoder(TComponent* owner = nullptr) : TIdComponent(owner) {}
  // Writes the encoded form of the whole source into the destination.
  virtual void Encode(TStream* source, TStream* destination) = 0;

  // The name in the "begin" line of UUE and XXE output.
  const std::string& Filename() const { return filename_; }
  void SetFilename(const std::string& v) { filename_ = v; }
  // Written in decimal, so that 660 reads like the octal permission 0660.
  int PermissionCode() const { return permission_code_; }
  void SetPermissionCode(int v) { permission_code_ = v; }

 private:
  std::string filename_;
  int permission_code_ = 660;
};

using TIdMessageEncoderClass = std::unique_ptr<TIdMessageEncoder> (*)();

// Lines of 76 base64 characters (57 bytes) ended by CR LF; nothing for an
// empty source.
class TIdMessageEncoderMIME : public TIdMessageEncoder {
 public:
  using TIdMessageEncoder::TIdMessageEncoder;
  void Encode(TStream* source, TStream* destination) override;
};

// "begin <permission> <file name>", lines of 45 bytes each led by their
// length character, a line holding the fill character, "end".
class TIdMessageEncoderUUEBase : public TIdMessageEncoder {
 public:
  using TIdMessageEncoder::TIdMessageEncoder;
  void Encode(TStream* source, TStream* destination) override;

 protected:
  using LineEncoderClass = std::unique_ptr<TIdEncoderUUEBase> (*)();
  LineEncoderClass line_encoder_class_ = nullptr;
};

class TIdMessageEncoderUUE : public TIdMessageEncoderUUEBase {
 public:
  explicit TIdMessageEncoderUUE(TComponent* owner = nullptr);
};

class TIdMessageEncoderXXE : public TIdMessageEncoderUUEBase {
 public:
  explicit TIdMessageEncoderXXE(TComponent* owner = nullptr);
};

// A message as its encoder entry sees it before the headers are built: the
// part counters (valid after CountParts) and the Content-Type to set.
class TIdMessageEncoderTarget {
 public:
  virtual int NumRelatedParts() const = 0;
  virtual int NumAttachments() const = 0;
  virtual int NumTextParts() const = 0;
  virtual void SetContentType(const std::string& value) = 0;

 protected:
  ~TIdMessageEncoderTarget() = default;
};

// A registry entry: creates part encoders of one class.
class TIdMessageEncoderInfo : public TObject {
 public:
  explicit TIdMessageEncoderInfo(TIdMessageEncoderClass encoderClass = nullptr) : encoder_class_(encoderClass) {}
  TIdMessageEncoderClass EncoderClass() const { return encoder_class_; }
  // Prepares the message's headers; nothing here.
  virtual void SetupMessageHeaders(TIdMessageEncoderTarget& message);

 protected:
  TIdMessageEncoderClass encoder_class_;
};

// Sets the multipart Content-Type: related, else mixed, else alternative,
// by the message's part counters; leaves it alone for a message without parts.
class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoMIME();
  void SetupMessageHeaders(TIdMessageEncoderTarget& message) override;
};

class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoUUE();
};

class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoXXE();
};

// Appends an entry; a duplicate name is appended too but never found (the
// first entry wins). "MIME", "UUE" and "XXE" are registered, in that order,
// before the first registration or look-up.
void RegisterEncoder(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> info);
// The entry registered under `name` (any case); raises EIdException
// "Message encoder not found: <name>".
TIdMessageEncoderInfo* FindEncoder(const std::string& name);

// Opens the file for reading (others may read and write it meanwhile),
// encodes it into the destination and closes it, also on failure.
void EncodeFile(TIdMessageEncoder* encoder, const std::string& fileName, TStream* destination);
