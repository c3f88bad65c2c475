/*
 * Byte streams over files, a malloc-style memory block and a std::string, behind one Read, Write
 * and Seek interface. Read and Write report how many bytes they moved; ReadBuffer and WriteBuffer,
 * built on them, turn a short count into an exception, and CopyFrom and the load and save methods
 * go through those two. Every stream has one position that reading and writing share and advance.
 */
#include "framework/streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/exception.h"
#include "platform/file.h"

// Measures by seeking to the end and back, so the stream must be able to seek; the position is the
// same afterwards.
long long TStream::Size() {
  long long position = Seek(0, soCurrent);
  long long size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(long long) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, long long count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, long long count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 means the whole source from its start; any other count copies from the source's
// current position. The copy goes in blocks: 150000 bytes move as 65536, 65536 and 18928. If it
// throws, the blocks before stay written.
long long TStream::CopyFrom(TStream* source, long long count) {
  if (count == 0) {
    source->SetPosition(0);
    count = source->Size();
  }
  constexpr long long kBlock = 64 * 1024;
  std::vector<char> buffer(static_cast<size_t>(std::min(count, kBlock)) + 1);
  long long left = count;
  while (left > 0) {
    long long n = std::min(left, kBlock);
    source->ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// The high byte of the mode decides on creating, the two lowest bits on the access; a value other
// than write or read-write opens for reading. When this throws, the destructor does not run, and
// there is no open descriptor to close.
TFileStream::TFileStream(const std::string& fileName, unsigned mode) : file_name_(fileName) {
  if ((mode & 0xFF00) == fmCreate) {
    fd_ = platform::CreateFile(fileName);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + platform::LastFileErrorText());
    return;
  }
  platform::FileAccess access = (mode & 3) == fmOpenWrite       ? platform::FileAccess::Write
                                : (mode & 3) == fmOpenReadWrite ? platform::FileAccess::ReadWrite
                                                                : platform::FileAccess::Read;
  fd_ = platform::OpenFile(fileName, access);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + platform::LastFileErrorText());
}

TFileStream::~TFileStream() { platform::CloseFile(fd_); }

// Asks again after a partial read, so a count below the one requested means the end of the file.
long long TFileStream::Read(void* buffer, long long count) {
  long long done = 0;
  char* p = static_cast<char*>(buffer);
  while (done < count) {
    long long n = platform::ReadFile(fd_, p + done, count - done);
    // A failing device is not the end of the file: a short count here would
    // pass damaged data on as if it were whole.
    if (n < 0) throw EReadError("Cannot read file \"" + file_name_ + "\". " + platform::LastFileErrorText());
    if (n == 0) break;
    done += n;
  }
  return done;
}

// A failed write counts as 0 bytes and throws nothing itself; WriteBuffer turns it into
// EWriteError, while a direct caller must compare the count.
long long TFileStream::Write(const void* buffer, long long count) {
  long long n = platform::WriteFile(fd_, buffer, count);
  return n < 0 ? 0 : n;
}

long long TFileStream::Seek(long long offset, TSeekOrigin origin) {
  // The origin goes through as a plain number, so the order of TSeekOrigin's values must match
  // what SeekFile expects.
  return platform::SeekFile(fd_, offset, static_cast<int>(origin));
}

void TFileStream::SetSize(long long size) {
  if (!platform::TruncateFile(fd_, size))
    throw EStreamError("Cannot set the size of \"" + file_name_ + "\". " + platform::LastFileErrorText());
  if (Position() > size) Seek(size, soBeginning);
}

long long TCustomMemoryStream::Read(void* buffer, long long count) {
  if (count <= 0 || position_ >= size_) return 0;
  long long n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

// This base class is read-only: it accepts no bytes, so WriteBuffer on it throws for any count but
// 0.
long long TCustomMemoryStream::Write(const void*, long long) { return 0; }

long long TCustomMemoryStream::Seek(long long offset, TSeekOrigin origin) {
  long long base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  // Stops at 0 but not at the end: a position past size_ is allowed. Read then returns 0, and
  // TMemoryStream::Write fills the gap.
  position_ = std::max(0LL, base + offset);
  return position_;
}

TMemoryStream::~TMemoryStream() { std::free(memory_); }

// Grows by at least half, rounded up to a multiple of 8192, so many small writes cause few
// reallocations: from 8192, a request for 8193 gives 12288, rounded to 16384. size_ stays as it
// is. The block may move, so pointers into it do not survive.
void TMemoryStream::Reserve(long long capacity) {
  if (capacity <= capacity_) return;
  long long grown = std::max(capacity, capacity_ + capacity_ / 2);
  grown = (grown + 8191) & ~8191LL;
  char* p = static_cast<char*>(std::realloc(memory_, static_cast<size_t>(grown)));
  // realloc leaves the old block intact on failure; memory_ is replaced only after this test, so
  // the contents are kept.
  if (p == nullptr) throw EStreamError("Out of memory while expanding memory stream");
  memory_ = p;
  capacity_ = grown;
}

long long TMemoryStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  long long end = position_ + count;
  if (end > size_) {
    Reserve(end);
    // Clears the gap left by a seek past the end: with size 10 and position 15, bytes 10 to 14
    // become zero instead of whatever the block held.
    if (position_ > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

// New bytes are zero. Shrinking keeps the block's capacity; Clear is what gives the memory back.
void TMemoryStream::SetSize(long long size) {
  long long old = size_;
  Reserve(size);
  if (size > old) std::memset(memory_ + old, 0, static_cast<size_t>(size - old));
  size_ = size;
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  std::free(memory_);
  memory_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

// Replaces the contents with the whole source, wherever its position was, and ends with this
// stream at its start. The size is set first because ReadBuffer writes straight into the block.
void TMemoryStream::LoadFromStream(TStream* stream) {
  stream->SetPosition(0);
  long long n = stream->Size();
  SetSize(n);
  if (n > 0) stream->ReadBuffer(memory_, n);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

// Writes everything from the first byte, whatever position_ is, and does not move it.
void TMemoryStream::SaveToStream(TStream* stream) {
  if (size_ > 0) stream->WriteBuffer(memory_, size_);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(&file);
}

long long TStringStream::Read(void* buffer, long long count) {
  long long size = static_cast<long long>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  long long n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

long long TStringStream::Write(const void* buffer, long long count) {
  if (count <= 0) return 0;
  size_t end = static_cast<size_t>(position_ + count);
  // position_ is never past the end here, as Seek and SetSize hold it within data_, so growing
  // leaves no gap to fill.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

long long TStringStream::Seek(long long offset, TSeekOrigin origin) {
  long long base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : static_cast<long long>(data_.size());
  // Unlike the memory stream, this one also stops at the end: in 10 bytes, a seek to 15 lands on
  // 10.
  position_ = std::clamp(base + offset, 0LL, static_cast<long long>(data_.size()));
  return position_;
}

void TStringStream::SetSize(long long size) {
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}
