// Byte streams: the base with read, write, seek and size; a file stream; a
// growable memory stream; a memory stream over a caller's buffer; a string
// stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/classes.h"

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
 public:
  // Read and Write move up to `count` bytes and return how many they moved.
  virtual long long Read(void* buffer, long long count) = 0;
  virtual long long Write(const void* buffer, long long count) = 0;
  // Returns the new position.
  virtual long long Seek(long long offset, TSeekOrigin origin) = 0;

  long long Position() { return Seek(0, soCurrent); }
  void SetPosition(long long position) { Seek(position, soBeginning); }
  virtual long long Size();
  virtual void SetSize(long long size);

  // All-or-nothing forms: EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, long long count);
  void WriteBuffer(const void* buffer, long long count);
  void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<long long>(s.size())); }
  // Copies `count` bytes from the source's position; 0 copies the whole source from its start.
  long long CopyFrom(TStream* source, long long count);
};

// File open modes, combinable as the run-time library's are.
enum : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,  // create, or empty an existing file
};

// A stream over an open file. Opening failures raise EFOpenError "Cannot open
// file \"<name>\". <reason>"; creating failures EFCreateError "Cannot create file ...";
// a failing read EReadError "Cannot read file \"<name>\". <reason>" (a short
// count means the end of the file, never an error).
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, unsigned mode);
  ~TFileStream() override;
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Seek(long long offset, TSeekOrigin origin) override;
  void SetSize(long long size) override;
  const std::string& FileName() const { return file_name_; }
  // The operating system's descriptor, for fast paths (sending a file).
  int Handle() const { return fd_; }

 private:
  std::string file_name_;
  int fd_ = -1;
};

// A stream over a block of memory it does not own (SetPointer); reading only
// unless a subclass says otherwise.
class TCustomMemoryStream : public TStream {
 public:
  long long Read(void* buffer, long long count) override;
  long long Seek(long long offset, TSeekOrigin origin) override;
  long long Write(const void* buffer, long long count) override;
  long long Size() override { return size_; }
  const char* Memory() const { return memory_; }
  char* Memory() { return memory_; }

 protected:
  void SetPointer(char* memory, long long size) {
    memory_ = memory;
    size_ = size;
  }
  char* memory_ = nullptr;
  long long size_ = 0;
  long long position_ = 0;
};

// A growable memory stream that owns its bytes.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  long long Write(const void* buffer, long long count) override;
  void SetSize(long long size) override;
  void Clear();
  void LoadFromStream(TStream* stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream* stream);
  void SaveToFile(const std::string& fileName);
  // The content as a string (a copy).
  std::string DataString() const { return std::string(memory_, static_cast<size_t>(size_)); }

 protected:
  // Makes room for `capacity` bytes without changing the size.
  void Reserve(long long capacity);

 private:
  long long capacity_ = 0;
};

// A stream whose content is a std::string.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string data = std::string()) : data_(std::move(data)) {}
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Seek(long long offset, TSeekOrigin origin) override;
  void SetSize(long long size) override;
  const std::string& DataString() const { return data_; }

 private:
  std::string data_;
  long long position_ = 0;
};
