#include "net/buffers.h"

#include <algorithm>
#include <cstring>

#include "net/exceptions.h"

// ---- TIdSimpleBuffer ---------------------------------------------------

std::string TIdSimpleBuffer::Extract(long long count) {
  if (count > Size()) throw EIdNotEnoughDataInBuffer();
  std::string out(Data(), static_cast<std::size_t>(std::max(0LL, count)));
  Remove(count);
  return out;
}

void TIdSimpleBuffer::Remove(long long count) {
  if (count > Size()) throw EIdNotEnoughDataInBuffer();
  if (count == size_) {
    TMemoryStream::SetSize(0);
  } else {
    std::memmove(memory_, memory_ + count, static_cast<std::size_t>(size_ - count));
    TMemoryStream::SetSize(size_ - count);
  }
  position_ = std::min(position_, size_);
  if (BytesRemovedHandler) BytesRemovedHandler(this, count);
}

char* TIdSimpleBuffer::Room(long long count) {
  Reserve(size_ + count);
  return memory_ + size_;
}

void TIdSimpleBuffer::Append(const void* data, long long count) {
  if (count <= 0) return;
  position_ = size_;
  TMemoryStream::Write(data, count);
}

// ---- TIdManagedBuffer --------------------------------------------------

std::string TIdManagedBuffer::Extract(long long count) {
  if (count > Size()) throw EIdNotEnoughDataInBuffer();
  std::string out(Data(), static_cast<std::size_t>(std::max(0LL, count)));
  Remove(count);
  return out;
}

void TIdManagedBuffer::Remove(long long count) {
  if (count > Size()) throw EIdNotEnoughDataInBuffer();
  if (count < Size()) return RemoveSome(count);
  // All of it: keeps the memory block for the next receive.
  TMemoryStream::SetSize(0);
  consumed_ = 0;
  position_ = 0;
  if (BytesRemovedHandler) BytesRemovedHandler(this, count);
}

void TIdManagedBuffer::Pack() {
  long long unread = size_ - consumed_;
  std::memmove(memory_, memory_ + consumed_, static_cast<std::size_t>(unread));
  position_ = std::max(0LL, position_ - consumed_);
  consumed_ = 0;
  TMemoryStream::SetSize(unread);
  ++pack_count_;
}

char* TIdManagedBuffer::Room(long long count) {
  if (consumed_ > 0 && consumed_ >= size_ - consumed_) Pack();
  return TIdSimpleBuffer::Room(count);
}

long long TIdManagedBuffer::Seek(long long offset, TSeekOrigin origin) {
  if (origin == soBeginning) offset += consumed_;
  long long base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  position_ = std::max(consumed_, base + offset);
  return position_ - consumed_;
}
