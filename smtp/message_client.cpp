#include "smtp/message_client.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "coders/encoder_quoted_printable.h"
#include "coders/header_coder.h"
#include "coders/message_encoder.h"
#include "framework/string_list.h"
#include "framework/sysutils.h"
#include "message/message.h"
#include "message/header_list.h"
#include "message/message_parts.h"
#include "net/tcp_connection.h"

const char* const kMultipartPreamble = "This is a multi-part message in MIME format";
const char* const kAlternativeBoundary = "=_NextPart_2altrfkvupasadvnqw3nerasdf";

namespace {

const std::string kIndent = "        ";  // continuation of the name= and filename= lines

// The name without any directory or drive part.
std::string BareFileName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The name as the inside of a quoted string: a backslash before every
// double quote and backslash, so neither can end the string early.
std::string QuotedStringText(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The first CR or LF at or after a point of the text, found with memchr.
// Where each of the two was last found is kept, so no byte is searched
// twice for the same one however the text mixes them.
class LineEndFinder {
 public:
  LineEndFinder(const char* begin, const char* end) : end_(end), cr_(Find(begin, '\r')), lf_(Find(begin, '\n')) {}

  const char* From(const char* p) {
    if (cr_ < p) cr_ = Find(p, '\r');
    if (lf_ < p) lf_ = Find(p, '\n');
    return std::min(cr_, lf_);
  }

 private:
  const char* Find(const char* p, char c) const {
    const void* hit = std::memchr(p, c, static_cast<std::size_t>(end_ - p));
    return hit != nullptr ? static_cast<const char*>(hit) : end_;
  }

  const char* end_;
  const char* cr_;
  const char* lf_;
};

// Appends the bytes as they go between DATA and "." (see DotStuff): the runs
// between line ends are copied whole.
void AppendDotStuffed(const char* p, std::size_t count, TIdLineState& state, std::string& out) {
  const char* const end = p + count;
  LineEndFinder lineEnds(p, end);
  while (p < end) {
    if (state.afterCR) {
      state.afterCR = false;
      if (*p == '\n') {  // the LF of a CR LF, already sent with its CR
        ++p;
        continue;
      }
    }
    if (state.atLineStart && *p == '.') out.push_back('.');
    const char* lineEnd = lineEnds.From(p);
    if (lineEnd != p) {
      out.append(p, lineEnd);
      state.atLineStart = false;
    }
    if (lineEnd == end) break;
    out.append("\r\n", 2);
    state.afterCR = *lineEnd == '\r';
    state.atLineStart = true;
    p = lineEnd + 1;
  }
}

// True when the bytes need no change: no LF of an earlier CR is pending,
// every line end among them is CR LF, and no line begins with ".". Each
// line is searched with memchr, for its LF and for a CR before that.
bool PassesUnchanged(const char* p, std::size_t count, TIdLineState& state) {
  if (count == 0) return true;
  if (state.afterCR || (state.atLineStart && *p == '.')) return false;
  const char* const end = p + count;
  const char* line = p;
  for (;;) {
    const void* hit = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
    if (hit == nullptr) {
      // The rest has no line end: a CR in it is bare (or its LF is yet to come).
      if (std::memchr(line, '\r', static_cast<std::size_t>(end - line)) != nullptr) return false;
      state.atLineStart = false;
      return true;
    }
    const char* lf = static_cast<const char*>(hit);
    if (lf == line || lf[-1] != '\r') return false;
    if (std::memchr(line, '\r', static_cast<std::size_t>(lf - 1 - line)) != nullptr) return false;
    line = lf + 1;
    if (line == end) {
      state.atLineStart = true;
      return true;
    }
    if (*line == '.') return false;
  }
}

}  // namespace

std::string DotStuff(const std::string& text, TIdLineState& state) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendDotStuffed(text.data(), text.size(), state, out);
  return out;
}

long long TIdDotStuffingStream::Read(void*, long long) { return 0; }

long long TIdDotStuffingStream::Seek(long long, TSeekOrigin) { return -1; }

long long TIdDotStuffingStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  const char* p = static_cast<const char*>(buffer);
  const auto size = static_cast<std::size_t>(count);
  // Most encoded lines need no change: scan first and hand the caller's bytes on as they are.
  if (PassesUnchanged(p, size, state_)) {
    destination_->WriteBuffer(p, count);
    return count;
  }
  stuffed_.clear();
  AppendDotStuffed(p, size, state_, stuffed_);
  destination_->WriteBuffer(stuffed_.data(), static_cast<long long>(stuffed_.size()));
  return count;
}

TIdMessageClient::TIdMessageClient(TComponent* owner) : TIdTCPClient(owner) {}

void TIdMessageClient::OpenWriteBuffer() { buffering_ = true; }

void TIdMessageClient::FlushWriteBuffer() {
  if (pending_.empty()) return;
  std::string out;
  out.swap(pending_);
  TIdTCPClient::WriteText(out);
}

void TIdMessageClient::CloseWriteBuffer() {
  buffering_ = false;
  FlushWriteBuffer();
}

void TIdMessageClient::DiscardWriteBuffer() {
  buffering_ = false;
  pending_.clear();
}

void TIdMessageClient::WriteText(const std::string& text) {
  if (!buffering_) {
    TIdTCPClient::WriteText(text);
    return;
  }
  pending_ += text;
  if (static_cast<long long>(pending_.size()) >= SendBufferSize()) FlushWriteBuffer();
}

void TIdMessageClient::WriteMessageLine(const std::string& line) {
  if (HasLineBreak(line)) {
    WriteMessageText(line + "\r\n");
  } else if (!line.empty() && line[0] == '.') {
    WriteLine("." + line);
  } else {
    WriteLine(line);
  }
}

void TIdMessageClient::WriteMessageLines(const TStringList& lines) {
  for (int i = 0; i < lines.Count(); ++i) WriteMessageLine(lines[i]);
}

void TIdMessageClient::WriteMessageText(const std::string& text) {
  TIdLineState state;
  WriteText(DotStuff(text, state));
}

void TIdMessageClient::TransmitMessage(TIdMessage* message, bool headersOnly) {
  message->CheckHeaderValues();
  if (message->NoEncode()) {
    WriteMessageLines(*message->RawHeaders());
    WriteLine("");
    if (!headersOnly) WriteMessageLines(*message->Body());
    return;
  }
  TransmitHeader(message);
  WriteLine("");
  if (!headersOnly) TransmitBody(message);
}

void TIdMessageClient::TransmitHeader(TIdMessage* message) {
  std::unique_ptr<TIdHeaderList> headers(message->BuildHeaders());
  WriteMessageLines(*headers);
}

void TIdMessageClient::TransmitBodyText(TIdMessage* message) { WriteMessageLines(*message->Body()); }

void TIdMessageClient::TransmitBody(TIdMessage* message) {
  const bool mime = message->Encoding() == meMIME;
  TTransfer transfer;
  char headerEncoding;
  std::string charset;
  ChooseHeaderCharset(transfer, headerEncoding, charset);

  TIdMessageParts* parts = message->PartList();
  StartWork(wmWrite, 0);
  try {
    if (parts->NumAttachments() < 1) {
      if (parts->NumTextParts() > 0) {
        WriteLine(kMultipartPreamble);
        WriteLine("");
        // One text part beside a Body: the header announces a multipart, so
        // the Body goes out as its first part; alone, without the boundary
        // lines, readers would show nothing of it.
        if (parts->NumTextParts() == 1 && message->Body()->Count() > 0) {
          WriteLine(std::string("--") + kMixedBoundary);
          WriteLine("Content-Type: text/plain");
          WriteLine("Content-Transfer-Encoding: 7bit");
          WriteLine("");
          TransmitBodyText(message);
          WriteLine("");  // the line end before the boundary belongs to it
        }
        for (int i = 0; i < parts->Count(); ++i) {
          auto* text = dynamic_cast<TIdText*>(parts->Items(i));
          if (!text) continue;
          WriteLine(std::string("--") + kMixedBoundary);
          ReportStatus(stStatusText, "Encoding text");
          TransmitTextPart(text);
        }
        WriteLine(std::string("--") + kMixedBoundary + "--");
      } else {
        ReportStatus(stStatusText, "Encoding text");
        if (transfer == trIso2022Jp) {
          const TStringList& body = *message->Body();
          for (int i = 0; i < body.Count(); ++i) WriteMessageLine(ConvertToIso2022Jp(body[i]));
        } else {
          TransmitBodyText(message);
        }
      }
    } else {
      std::string boundary;
      if (mime) {
        WriteLine(kMultipartPreamble);
        WriteLine("");
        boundary = parts->NumRelatedParts() > 0 ? kRelatedBoundary : kMixedBoundary;
        WriteLine("--" + boundary);
      } else {
        TransmitBodyText(message);
        WriteLine("");
      }
      if (parts->NumTextParts() > 1) {
        WriteLine("Content-Type: multipart/alternative; ");
        WriteLine(kIndent + "boundary=\"" + kAlternativeBoundary + "\"");
        WriteLine("");
        for (int i = 0; i < parts->Count(); ++i) {
          auto* text = dynamic_cast<TIdText*>(parts->Items(i));
          if (!text) continue;
          WriteLine(std::string("--") + kAlternativeBoundary);
          ReportStatus(stStatusText, "Encoding text");
          TransmitTextPart(text);
          WriteLine("");
        }
        WriteLine(std::string("--") + kAlternativeBoundary + "--");
      } else if (mime) {
        WriteLine("Content-Type: text/plain");
        WriteLine("Content-Transfer-Encoding: 7bit");
        WriteLine("");
        TransmitBodyText(message);
      }
      for (int i = 0; i < parts->Count(); ++i) {
        auto* attachment = dynamic_cast<TIdAttachment*>(parts->Items(i));
        if (!attachment) continue;
        ReportStatus(stStatusText, "Encoding attachment");
        TransmitAttachment(attachment, boundary, mime);
      }
      if (mime) WriteLine("--" + boundary + "--");
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

void TIdMessageClient::TransmitTextPart(TIdText* part) {
  if (part->ContentType().empty()) part->SetContentType("text/plain");
  if (part->ContentTransfer().empty()) part->SetContentTransfer("quoted-printable");
  WriteLine("Content-Type: " + part->ContentType());
  WriteLine("Content-Transfer-Encoding: " + part->ContentTransfer());
  WriteMessageLines(*part->ExtraHeaders());
  WriteLine("");
  const TStringList& lines = *part->TextLines();
  if (SameText(part->ContentTransfer(), "quoted-printable")) {
    for (int i = 0; i < lines.Count(); ++i) {
      WriteMessageText(EncodeStringWith<TIdEncoderQuotedPrintable>(lines[i] + "\r\n"));
    }
  } else {
    WriteMessageLines(lines);
  }
  WriteLine("");
}

void TIdMessageClient::TransmitAttachment(TIdAttachment* part, const std::string& boundary, bool mime) {
  if (mime) {
    WriteLine("");
    WriteLine("--" + boundary);
    if (part->ContentTransfer().empty()) part->SetContentTransfer("base64");
    if (part->Disposition().empty()) part->SetDisposition("attachment");
    if (part->ContentTransfer() == "base64" && part->ContentType().empty()) {
      part->SetContentType("application/octet-stream");
    }
    const std::string name = QuotedStringText(BareFileName(part->AttachmentName()));
    WriteLine("Content-Type: " + part->ContentType() + ";");
    WriteLine(kIndent + "name=\"" + name + "\"");
    WriteLine("Content-Transfer-Encoding: " + part->ContentTransfer());
    WriteLine("Content-Disposition: " + part->Disposition() + ";");
    WriteLine(kIndent + "filename=\"" + name + "\"");
    WriteMessageLines(*part->ExtraHeaders());
    WriteLine("");
  }
  {
    // The encoder writes its lines straight to the connection (what is
    // still pending goes first); the file is read in small pieces and never
    // held whole.
    FlushWriteBuffer();
    TIdTCPStream connectionStream(this);
    TIdDotStuffingStream stuffed(&connectionStream);
    TIdMessageParts* parts = static_cast<TIdMessageParts*>(part->Collection());
    std::unique_ptr<TIdMessageEncoder> encoder = parts->EncoderEntry()->EncoderClass()();
    encoder->SetFilename(part->AttachmentName());
    EncodeFile(encoder.get(), part->SourcePath(), &stuffed);
  }
  WriteLine("");
}
