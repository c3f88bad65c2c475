// TChunkedDecoder: undoes the chunked transfer coding of a response body
// (RFC 9112, 7.1) as its bytes arrive, in pieces of any size. Chunk data
// goes to the sink; chunk sizes are hexadecimal, chunk extensions are
// skipped, the trailer section after the last chunk is read and dropped.
//
//   chunk          = chunk-size [ ";" ext ] CRLF chunk-data CRLF
//   last-chunk     = 1*"0" [ ";" ext ] CRLF
//   chunked-body   = *chunk last-chunk *( trailer-field CRLF ) CRLF
//
// A line may end in LF alone, as header lines may. Anything else fails with
// ESockError "Malformed chunked body: ..."; a trailer section longer than
// its cap fails with ESockError "Response trailer longer than %d bytes".
#pragma once

#include <cstddef>
#include <functional>

class TChunkedDecoder {
 public:
  using Sink = std::function<void(const char* data, std::size_t size)>;
  // The longest chunk size line, extensions included, line end excluded.
  static constexpr std::size_t kMaxSizeLine = 4096;

  // `maxTrailerBytes`: the most bytes the trailer section may take (its
  // empty last line excluded); 0: no cap.
  explicit TChunkedDecoder(long long maxTrailerBytes = 0) : max_trailer_bytes_(maxTrailerBytes) {}

  // Decodes `size` bytes, chunk data to `out`. Returns how many were part of
  // the chunked body: fewer than `size` only when it ended inside them.
  std::size_t Feed(const char* data, std::size_t size, const Sink& out);
  // The last chunk and the trailer section have come.
  bool Done() const { return state_ == State::kDone; }

 private:
  enum class State {
    kSize,          // the hexadecimal digits of a chunk size
    kSizeBlank,     // blanks after them
    kExtension,     // a chunk extension, skipped
    kSizeLineCR,    // a CR, waiting for its LF
    kData,          // chunk data
    kDataEnd,       // the line end after the data
    kDataCR,        // its CR seen
    kTrailerStart,  // the start of a trailer line (or the empty last line)
    kTrailerLine,   // inside a trailer line, skipped
    kTrailerEndCR,  // the CR of the empty last line
    kDone,
  };
  // The size line ended: to the data, or to the trailer after the last chunk.
  void EndSizeLine();

  long long max_trailer_bytes_;
  State state_ = State::kSize;
  unsigned long long chunk_size_ = 0;
  unsigned long long remaining_ = 0;  // of the current chunk's data
  std::size_t size_digits_ = 0;
  std::size_t size_line_ = 0;  // bytes of the current size line
  long long trailer_bytes_ = 0;
};
