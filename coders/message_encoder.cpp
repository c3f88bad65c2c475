#include "coders/message_encoder.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "net/exceptions.h"

const char* const kMixedBoundary = "=_NextPart_2rfkvupasadvnqw3nerasdf";
const char* const kRelatedBoundary = "=_NextPart_2relrfksadvnqvupaw3nerasdf";

namespace {

template <class T>
std::unique_ptr<TIdMessageEncoder> NewMessageEncoder() {
  return std::make_unique<T>(nullptr);
}

template <class T>
std::unique_ptr<TIdEncoderUUEBase> NewLineEncoder() {
  return std::make_unique<T>(nullptr);
}

class TIdMessageEncoderList {
 public:
  TIdMessageEncoderList() {
    Register("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
    Register("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
    Register("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
  }
  void Register(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> info) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_back(name, std::move(info));
  }
  TIdMessageEncoderInfo* Find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [entry_name, info] : entries_)
      if (SameText(entry_name, name)) return info.get();
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<TIdMessageEncoderInfo>>> entries_;
};

// Created with the three built-in entries on first use, so no look-up can
// come before the registration.
TIdMessageEncoderList& Registry() {
  static TIdMessageEncoderList list;
  return list;
}

constexpr std::size_t kBytesPerLine = 57;
// Lines encoded per read: the source is still read in small pieces, but a
// write per line would cost more than the encoding.
constexpr std::size_t kLinesPerChunk = 1024;

}  // namespace

void RegisterEncoder(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> info) {
  Registry().Register(name, std::move(info));
}

TIdMessageEncoderInfo* FindEncoder(const std::string& name) {
  TIdMessageEncoderInfo* info = Registry().Find(name);
  if (info == nullptr) throw EIdException("Message encoder not found: " + name);
  return info;
}

void TIdMessageEncoderInfo::SetupMessageHeaders(TIdMessageEncoderTarget&) {}

TIdMessageEncoderInfoMIME::TIdMessageEncoderInfoMIME()
    : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderMIME>) {}

void TIdMessageEncoderInfoMIME::SetupMessageHeaders(TIdMessageEncoderTarget& message) {
  if (message.NumRelatedParts() > 0)
    message.SetContentType(std::string("multipart/related; type=\"multipart/alternative\"; boundary=\"") +
                           kRelatedBoundary + "\"");
  else if (message.NumAttachments() > 0)
    message.SetContentType(std::string("multipart/mixed; boundary=\"") + kMixedBoundary + "\"");
  else if (message.NumTextParts() > 0)
    message.SetContentType(std::string("multipart/alternative; boundary=\"") + kMixedBoundary + "\"");
}

TIdMessageEncoderInfoUUE::TIdMessageEncoderInfoUUE()
    : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderUUE>) {}

TIdMessageEncoderInfoXXE::TIdMessageEncoderInfoXXE()
    : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderXXE>) {}

void TIdMessageEncoderMIME::Encode(TStream* source, TStream* destination) {
  source->SetPosition(0);
  const long long size = source->Size();
  TIdEncoderMIME line_encoder(nullptr);
  const TCodingPairs pairs(line_encoder.CodingTable().data());
  const char fill = line_encoder.FillChar();

  std::vector<unsigned char> in(kBytesPerLine * kLinesPerChunk);
  std::vector<char> out(78 * kLinesPerChunk);
  long long taken = 0;
  while (taken < size) {
    long long want = std::min<long long>(size - taken, static_cast<long long>(in.size()));
    // Fill the whole chunk, so that every line but the last holds 57 bytes.
    // A source that ends before its announced size (a file cut meanwhile)
    // raises the stream's read error: a short attachment must not pass for
    // a whole one.
    source->ReadBuffer(in.data(), want);
    const long long got = want;
    taken += got;
    char* o = out.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); i += kBytesPerLine) {
      std::size_t line = std::min(kBytesPerLine, static_cast<std::size_t>(got) - i);
      pairs.EncodeBlock(in.data() + i, line, fill, o);
      o += (line + 2) / 3 * 4;
      *o++ = '\r';
      *o++ = '\n';
    }
    destination->WriteBuffer(out.data(), o - out.data());
  }
}

void TIdMessageEncoderUUEBase::Encode(TStream* source, TStream* destination) {
  // The begin line has no quoting: a line break in the name would end it.
  if (Filename().find_first_of("\r\n") != std::string::npos)
    throw EIdException("The file name of a uuencoded part holds a CR or LF");
  source->SetPosition(0);
  destination->WriteString("begin " + IntToStr(PermissionCode()) + " " + Filename() + "\r\n");
  std::unique_ptr<TIdEncoderUUEBase> line_encoder = line_encoder_class_();
  // One write per line, each with its CR LF: a line may begin with "." (the
  // length character of 14 bytes), which the transmission must see at a
  // line start. The size is taken once: a source that then delivers less
  // raises the stream's read error instead of ending the block early.
  const long long size = source->Size();
  std::vector<unsigned char> piece(45);
  while (source->Position() < size) {
    const long long take = std::min<long long>(45, size - source->Position());
    source->ReadBuffer(piece.data(), take);
    TIdReadMemoryStream block;
    block.SetPointer(piece.data(), take);
    std::string line = line_encoder->Encode(&block, 45);
    line += "\r\n";
    destination->WriteString(line);
  }
  destination->WriteString(std::string(1, line_encoder->FillChar()) + "\r\nend\r\n");
}

TIdMessageEncoderUUE::TIdMessageEncoderUUE(TComponent* owner) : TIdMessageEncoderUUEBase(owner) {
  line_encoder_class_ = &NewLineEncoder<TIdEncoderUUE>;
}

TIdMessageEncoderXXE::TIdMessageEncoderXXE(TComponent* owner) : TIdMessageEncoderUUEBase(owner) {
  line_encoder_class_ = &NewLineEncoder<TIdEncoderXXE>;
}

void EncodeFile(TIdMessageEncoder* encoder, const std::string& fileName, TStream* destination) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
  encoder->Encode(&file, destination);
}
