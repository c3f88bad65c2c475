// A text file read line by line, as the run-time library's text files are:
// a line ends at CR LF or LF, and reading past the end yields empty lines.
#pragma once

#include <string>

class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile() { Close(); }
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  // Opens the file for reading; raises EInOutError "File not found" (or the
  // system's reason) when it cannot.
  void Reset(const std::string& fileName);
  // The next line without its line end; "" once the end is reached.
  std::string ReadLn();
  bool Eof();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool Fill();
  int fd_ = -1;
  std::string buffer_;
  size_t pos_ = 0;
  bool end_ = false;
};
