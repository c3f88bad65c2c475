/*
 * Runs a state machine byte by byte, except that chunk data goes to the sink in runs as long as
 * the input and the chunk allow. All progress is kept in members, so a call may end at any byte
 * and the next one resumes there. EndSizeLine is the fork: a non-zero size leads to the data, its
 * line end and the next size line, while zero leads through the trailer to kDone. Malformed input
 * leaves by exception with the state not reset.
 */
#include "http/chunked_decoder.h"

#include <algorithm>

#include "framework/sysutils.h"
#include "http/powersock.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void Malformed(const char* why) { throw ESockError(std::string("Malformed chunked body: ") + why); }

}  // namespace

// Leaves chunk_size_ as it is, since the first digit of the next size line clears it.
void TChunkedDecoder::EndSizeLine() {
  size_line_ = 0;
  size_digits_ = 0;
  if (chunk_size_ == 0) {
    state_ = State::kTrailerStart;
    return;
  }
  remaining_ = chunk_size_;
  state_ = State::kData;
}

std::size_t TChunkedDecoder::Feed(const char* data, std::size_t size, const Sink& out) {
  std::size_t at = 0;
  while (at < size && state_ != State::kDone) {
    if (state_ == State::kData) {
      // The minimum is taken in the wider type, and the result fits size_t because it never
      // exceeds size - at. With 10 bytes remaining and 4 in the input, 4 go out and 6 stay for the
      // next call.
      const std::size_t take = static_cast<std::size_t>(std::min<unsigned long long>(remaining_, size - at));
      out(data + at, take);
      at += take;
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::kDataEnd;
      continue;
    }
    const char c = data[at++];
    switch (state_) {
      case State::kSize:
      case State::kSizeBlank:
      case State::kExtension:
        // Also bounds leading zeros, which the overflow check below lets through.
        if (c != '\r' && c != '\n' && ++size_line_ > kMaxSizeLine)
          Malformed("a chunk size line longer than 4096 bytes");
        break;
      default: break;
    }
    switch (state_) {
      case State::kSize:
        if (const int digit = HexValue(c); digit >= 0) {
          if (size_digits_ == 0) chunk_size_ = 0;
          // Checked before multiplying, so the shift by four bits cannot overflow: fourteen digits
          // "f" still pass and take a fifteenth, but a sixteenth throws.
          if (chunk_size_ >> 56 != 0) Malformed("a chunk size too large");
          chunk_size_ = chunk_size_ * 16 + static_cast<unsigned>(digit);
          ++size_digits_;
          break;
        }
        if (size_digits_ == 0) Malformed("a chunk size line without a hexadecimal size");
        if (c == ' ' || c == '\t') {
          state_ = State::kSizeBlank;
        } else if (c == ';') {
          state_ = State::kExtension;
        } else if (c == '\r') {
          state_ = State::kSizeLineCR;
        } else if (c == '\n') {
          EndSizeLine();
        } else {
          Malformed("a chunk size followed by something else than an extension");
        }
        break;
      case State::kSizeBlank:
        if (c == ';') state_ = State::kExtension;
        else if (c == '\r') state_ = State::kSizeLineCR;
        else if (c == '\n') EndSizeLine();
        else if (c != ' ' && c != '\t') Malformed("a chunk size followed by something else than an extension");
        break;
      case State::kExtension:
        if (c == '\r') state_ = State::kSizeLineCR;
        else if (c == '\n') EndSizeLine();
        break;
      case State::kSizeLineCR:
        if (c != '\n') Malformed("a CR without its LF");
        EndSizeLine();
        break;
      case State::kDataEnd:
        if (c == '\r') state_ = State::kDataCR;
        else if (c == '\n') state_ = State::kSize;
        else Malformed("chunk data longer than its size");
        break;
      case State::kDataCR:
        if (c != '\n') Malformed("a CR without its LF");
        state_ = State::kSize;
        break;
      case State::kTrailerStart:
      case State::kTrailerLine:
        // Only a CR at the start of a line can end the body; one inside a trailer line is skipped
        // as text.
        if (state_ == State::kTrailerStart && c == '\r') {
          state_ = State::kTrailerEndCR;
          break;
        }
        if (state_ == State::kTrailerStart && c == '\n') {
          state_ = State::kDone;
          break;
        }
        // Line ends count too: "A: b" with CRLF takes 6 bytes of the cap.
        if (max_trailer_bytes_ > 0 && ++trailer_bytes_ > max_trailer_bytes_)
          throw ESockError(Format("Response trailer longer than %lld bytes", max_trailer_bytes_));
        state_ = c == '\n' ? State::kTrailerStart : State::kTrailerLine;
        break;
      case State::kTrailerEndCR:
        if (c != '\n') Malformed("a CR without its LF");
        state_ = State::kDone;
        break;
      case State::kData:
      case State::kDone: break;
    }
  }
  return at;
}
