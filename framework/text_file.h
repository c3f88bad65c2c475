// A text file read line by line, as the run-time library's text files are:
// a line ends at CR LF or LF, and reading past the end yields empty lines.
//
// Reading can be bounded (SetLimits): a line longer than the line limit, or
// lines reaching past the file limit, raise EInOutError naming the file and
// the line, after reading at most the limit and one block more. Each byte is
// looked at once, however long the line.
//
// A byte-order mark at the start, as Windows editors write one, is taken
// out: after the UTF-8 mark the lines are the file's UTF-8 bytes; a file
// after the UTF-16 mark (little- or big-endian, Notepad's "Unicode") is
// read as UTF-16 and its lines come as UTF-8 (a lone surrogate as U+FFFD),
// the limits counting those bytes. A file without a mark is read as it is.
#pragma once

#include <cstddef>
#include <string>

// The byte-order mark a text file starts with.
enum class TTextFileMark { None, Utf8, Utf16LE, Utf16BE };

class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile() { Close(); }
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  // Opens the file for reading; raises EInOutError "File not found" (or the
  // system's reason) when it cannot. Only a regular file is read: a named
  // pipe or a device put in its place is refused without waiting on it.
  void Reset(const std::string& fileName);
  // The next line without its line end; "" once the end is reached.
  std::string ReadLn();
  bool Eof();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // The longest line (without its line end) and the most bytes up to the
  // end of the last line read, in bytes; 0: no bound (the default).
  void SetLimits(std::size_t maxLineLength, std::size_t maxFileSize) {
    max_line_ = maxLineLength;
    max_file_ = maxFileSize;
  }
  // The number of the line the next ReadLn returns (1 for the first).
  int LineNumber() const { return line_number_; }
  // The file's byte-order mark, known once the first line has been read.
  TTextFileMark Mark() const { return mark_; }

 private:
  bool Fill();
  // Appends raw bytes of the file to buffer_ as its mark says (the mark
  // itself taken out at the start).
  void Append(const char* bytes, std::size_t count);
  // The line from pos_ to `stop` (a CR before it dropped); the next starts at `next`.
  std::string TakeLine(std::size_t stop, std::size_t next);
  [[noreturn]] void RaiseTooLong(bool wholeFile) const;
  int fd_ = -1;
  std::string name_;
  std::string buffer_;
  std::size_t pos_ = 0;      // start of the next line in buffer_
  std::size_t scanned_ = 0;  // buffer_ holds no LF in [pos_, scanned_)
  long long dropped_ = 0;    // bytes of the file before buffer_
  bool end_ = false;
  bool started_ = false;  // the first bytes have been looked at for a mark
  TTextFileMark mark_ = TTextFileMark::None;
  std::string pending_;  // UTF-16: bytes of a unit or pair not complete yet
  int line_number_ = 1;
  std::size_t max_line_ = 0;
  std::size_t max_file_ = 0;
};
