#include "framework/text_file.h"

#include "framework/exception.h"
#include "platform/file.h"

void TTextFile::Reset(const std::string& fileName) {
  Close();
  if (!platform::FileExists(fileName)) throw EInOutError("File not found: \"" + fileName + "\"");
  fd_ = platform::OpenFile(fileName, platform::FileAccess::Read);
  if (fd_ < 0)
    throw EInOutError("Cannot open \"" + fileName + "\": " + platform::LastFileErrorText());
  buffer_.clear();
  pos_ = 0;
  end_ = false;
}

bool TTextFile::Fill() {
  if (end_ || fd_ < 0) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[4096];
  long long n = platform::ReadFile(fd_, chunk, sizeof chunk);
  if (n < 0) throw EInOutError("Read error: " + platform::LastFileErrorText());
  if (n == 0) {
    end_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string TTextFile::ReadLn() {
  if (fd_ < 0) throw EInOutError("File not open");
  for (;;) {
    size_t lf = buffer_.find('\n', pos_);
    if (lf != std::string::npos) {
      size_t end = (lf > pos_ && buffer_[lf - 1] == '\r') ? lf - 1 : lf;
      std::string line = buffer_.substr(pos_, end - pos_);
      pos_ = lf + 1;
      return line;
    }
    if (!Fill()) {
      // The last line may end without a line end; after it, only empty lines.
      std::string line = buffer_.substr(pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buffer_.size();
      return line;
    }
  }
}

bool TTextFile::Eof() {
  if (fd_ < 0) return true;
  return pos_ >= buffer_.size() && !Fill();
}

void TTextFile::Close() {
  platform::CloseFile(fd_);
  fd_ = -1;
}
