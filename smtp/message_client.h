// TIdMessageClient: the TCP client that puts a TIdMessage on the wire.
//
// It writes the header block the message builds for itself, the blank line
// that ends it, and the body in one of its forms: the plain Body lines; a
// MIME multipart body of text parts (alternative), or of the body or the
// text parts followed by attachments (mixed, or related when an attachment
// carries a Content-ID); or the body followed by uuencoded attachments. The
// SMTP client calls TransmitMessage between DATA and the final "." line;
// nothing here sends a command.
//
// Every line written for a message is dot-stuffed: a line that begins with
// "." goes out with one more "." in front, also the lines that the part
// encoders write through the stream adapter. Before that, line ends inside
// the text are made whole the way well-known mail senders do it: a bare CR
// and a bare LF each become CR LF. So every line start the server sees is
// stuffed, and no text can hold the CR LF "." CR LF that ends the data. Only
// the bytes on the wire change; the message and its parts keep their text.
#pragma once

#include <string>

#include "framework/streams.h"
#include "net/tcp_client.h"

class TIdMessage;
class TIdText;
class TIdAttachment;
class TStringList;

// The fixed texts of the multipart wire format; the outer boundaries,
// kMixedBoundary and kRelatedBoundary, are the ones the message's own
// Content-Type announces (coders/message_encoder.h).
extern const char* const kMultipartPreamble;    // "This is a multi-part message in MIME format"
extern const char* const kAlternativeBoundary;  // "=_NextPart_2altrfkvupasadvnqw3nerasdf"

// Where a run of message text stands, carried from one piece to the next:
// at the start of a line, and right after a CR already sent as CR LF (so an
// LF that opens the next piece belongs to it).
struct TIdLineState {
  bool atLineStart = true;
  bool afterCR = false;
};

// Returns `text` as it goes between DATA and ".": each bare CR and bare LF
// becomes CR LF, and a "." at the start of a line gets a second "." in front.
std::string DotStuff(const std::string& text, TIdLineState& state);

// A write-only stream that passes what it is given on to another stream
// through DotStuff. Each Write is handed on at once, as one piece, so an
// encoder's line still reaches the connection as one write.
class TIdDotStuffingStream : public TStream {
 public:
  explicit TIdDotStuffingStream(TStream* destination) : destination_(destination) {}
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Seek(long long offset, TSeekOrigin origin) override;
  bool AtLineStart() const { return state_.atLineStart; }

 private:
  TStream* destination_;
  TIdLineState state_;
  std::string stuffed_;  // a write that needed changes, kept for the next
};

class TIdMessageClient : public TIdTCPClient {
 public:
  explicit TIdMessageClient(TComponent* owner);

  // Writes the header block, the empty line and, unless `headersOnly`, the
  // body. With the message's NoEncode set, its RawHeaders and Body go out as
  // they stand (dot-stuffed).
  virtual void TransmitMessage(TIdMessage* message, bool headersOnly = false);
  // Writes the lines of BuildHeaders (already folded).
  virtual void TransmitHeader(TIdMessage* message);
  // Writes the body in the form its parts and Encoding call for.
  virtual void TransmitBody(TIdMessage* message);
  // Writes the lines of Body, dot-stuffed; an empty Body writes nothing.
  virtual void TransmitBodyText(TIdMessage* message);

 protected:
  // While open, WriteText (and so WriteLine) collects its text and hands it
  // to the connection once SendBufferSize bytes are pending or at
  // FlushWriteBuffer/CloseWriteBuffer, so that a message's many short lines
  // reach the socket in a few large writes. The bytes and their order are
  // the same as unbuffered. DiscardWriteBuffer drops what is pending (after
  // a failure that leaves the connection to be closed anyway).
  void OpenWriteBuffer();
  void FlushWriteBuffer();
  void CloseWriteBuffer();
  void DiscardWriteBuffer();
  void WriteText(const std::string& text) override;

  // One line of message text, CR LF added, line ends made whole, dot-stuffed.
  void WriteMessageLine(const std::string& line);
  void WriteMessageLines(const TStringList& lines);
  // Text that carries its own line ends (quoted-printable output), line ends
  // made whole, dot-stuffed.
  void WriteMessageText(const std::string& text);

 private:
  void TransmitTextPart(TIdText* part);
  void TransmitAttachment(TIdAttachment* part, const std::string& boundary, bool mime);

  bool buffering_ = false;
  std::string pending_;
};
