#include "framework/text_file.h"

#include "framework/exception.h"
#include "platform/file.h"

void TTextFile::Reset(const std::string& fileName) {
  Close();
  bool notFound = false;
  fd_ = platform::OpenRegularFile(fileName, &notFound);
  if (fd_ < 0) {
    if (notFound) throw EInOutError("File not found: \"" + fileName + "\"");
    throw EInOutError("Cannot open \"" + fileName + "\": " + platform::LastFileErrorText());
  }
  name_ = fileName;
  buffer_.clear();
  pos_ = scanned_ = 0;
  dropped_ = 0;
  end_ = false;
  line_number_ = 1;
}

void TTextFile::RaiseTooLong(bool wholeFile) const {
  if (wholeFile)
    throw EInOutError(Format("\"%s\" is longer than %d bytes (at line %d).", name_.c_str(), static_cast<int>(max_file_),
                             line_number_));
  throw EInOutError(
      Format("Line %d of \"%s\" is longer than %d bytes.", line_number_, name_.c_str(), static_cast<int>(max_line_)));
}

bool TTextFile::Fill() {
  if (end_ || fd_ < 0) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    dropped_ += static_cast<long long>(pos_);
    scanned_ -= pos_;
    pos_ = 0;
  }
  char chunk[4096];
  long long n = platform::ReadFile(fd_, chunk, sizeof chunk);
  if (n < 0) throw EInOutError("Read error: " + platform::LastFileErrorText());
  if (n == 0) {
    end_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string TTextFile::ReadLn() {
  if (fd_ < 0) throw EInOutError("File not open");
  for (;;) {
    // Only the bytes that came since the last look are searched.
    const std::size_t lf = buffer_.find('\n', scanned_);
    if (lf != std::string::npos) return TakeLine(lf, lf + 1);
    scanned_ = buffer_.size();
    // No line end yet: give up once the line or the file is past its bound
    // (one byte more than the line bound may be the CR of its CR LF).
    if (max_line_ > 0 && buffer_.size() - pos_ > max_line_ + 1) RaiseTooLong(false);
    if (max_file_ > 0 && dropped_ + static_cast<long long>(buffer_.size()) > static_cast<long long>(max_file_) + 1)
      RaiseTooLong(true);
    // The last line may end without a line end; after it, only empty lines.
    if (!Fill()) return TakeLine(buffer_.size(), buffer_.size());
  }
}

std::string TTextFile::TakeLine(std::size_t stop, std::size_t next) {
  if (stop > pos_ && buffer_[stop - 1] == '\r') --stop;
  if (max_line_ > 0 && stop - pos_ > max_line_) RaiseTooLong(false);
  if (max_file_ > 0 && dropped_ + static_cast<long long>(next) > static_cast<long long>(max_file_)) RaiseTooLong(true);
  std::string line = buffer_.substr(pos_, stop - pos_);
  if (next > pos_) ++line_number_;
  pos_ = scanned_ = next;
  return line;
}

bool TTextFile::Eof() {
  if (fd_ < 0) return true;
  return pos_ >= buffer_.size() && !Fill();
}

void TTextFile::Close() {
  platform::CloseFile(fd_);
  fd_ = -1;
}
