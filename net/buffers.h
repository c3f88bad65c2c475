// The transport's byte buffers: the connection's input buffer and the
// simple buffer it derives from.
#pragma once

#include <functional>
#include <string>

#include "framework/streams.h"
#include "net/exceptions.h"

// A byte buffer consumed from the front. Extract and Remove raise
// EIdNotEnoughDataInBuffer "Not enough data in buffer." when fewer bytes are
// held; BytesRemovedHandler is told the count after each removal.
class TIdSimpleBuffer : public TMemoryStream {
 public:
  std::function<void(TIdSimpleBuffer* buffer, long long count)> BytesRemovedHandler;

  virtual std::string Extract(long long count);
  virtual void Remove(long long count);

  // The first unread byte and the unread count.
  virtual const char* Data() const { return memory_; }
  long long Available() { return Size(); }
  // Adds bytes at the end.
  void Append(const void* data, long long count);
  // Room for `count` more bytes after the end, neither counted nor zeroed:
  // a receive writes into it, then CommitRoom counts what it wrote.
  virtual char* Room(long long count);
  void CommitRoom(long long count) { size_ += count; }
};

// An input buffer that consumes by moving a read offset (ConsumedCount) and
// moves the unread bytes to the front only once PackThreshold consumed bytes
// have piled up, so reading many short lines does not move the rest each
// time. Size and position exclude the consumed bytes.
class TIdManagedBuffer final : public TIdSimpleBuffer {
 public:
  std::string Extract(long long count) override;
  void Remove(long long count) override;
  // Remove of fewer bytes than are held (a line with more behind it),
  // inline for the line reader's common case; Remove calls it too.
  void RemoveSome(long long count) {
    const long long consumed = consumed_ + count;
    consumed_ = consumed;
    if (position_ < consumed) position_ = consumed;
    if (consumed >= pack_threshold_) [[unlikely]]
      Pack();
    if (BytesRemovedHandler) [[unlikely]]
      BytesRemovedHandler(this, count);
  }
  // The first `length` bytes as a string, then `count` (at least `length`)
  // removed: a line without its terminator. Inline, and one return, so that
  // the line is built where the caller's result lives.
  std::string ExtractLine(long long length, long long count) {
    const long long held = Size();
    if (count > held) throw EIdNotEnoughDataInBuffer();
    std::string line(Data(), static_cast<std::size_t>(length));
    if (count < held) RemoveSome(count);
    else Remove(count);
    return line;
  }
  const char* Data() const override { return memory_ + consumed_; }
  long long Size() override { return size_ - consumed_; }
  long long Seek(long long offset, TSeekOrigin origin) override;
  void SetSize(long long size) override { TIdSimpleBuffer::SetSize(size + consumed_); }
  // Before a receive the consumed bytes are also dropped once they outnumber
  // the unread ones (then a short partial line), so that the threshold is
  // not crossed later with a whole receive unread, which would move it all.
  char* Room(long long count) override;
  void Clear() {
    TIdSimpleBuffer::SetSize(0);
    consumed_ = 0;
  }

  long long ConsumedCount() const { return consumed_; }
  int PackThreshold() const { return pack_threshold_; }
  void SetPackThreshold(int v) { pack_threshold_ = v; }
  // How many times the unread bytes were moved to the front (for tests).
  long long PackCount() const { return pack_count_; }

 private:
  void Pack();

  long long consumed_ = 0;
  int pack_threshold_ = 32768;
  long long pack_count_ = 0;
};
