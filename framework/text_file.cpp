/*
 * Turns a file read in blocks into lines without their line ends, decoding UTF-16 to UTF-8 on the
 * way. Reset must come first; ReadLn and Eof then pull blocks in through Fill, which hands them to
 * Append, and TakeLine cuts a line out of buffer_ and moves pos_ on. They share buffer_, in which
 * pos_ never passes scanned_ and scanned_ never passes the buffer's end.
 */
#include "framework/text_file.h"

#include "framework/exception.h"
#include "platform/file.h"

// May be called again on the same object: the reading state starts afresh, while the bounds from
// SetLimits stay. When the open fails fd_ is negative, so Eof gives true and ReadLn raises.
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
  started_ = false;
  mark_ = TTextFileMark::None;
  pending_.clear();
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
  // Lines already taken are erased only when more input is needed, not once per line. With pos_ at
  // 4090 of 4096 bytes, 6 bytes move to the front and dropped_ grows by 4090.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    dropped_ += static_cast<long long>(pos_);
    scanned_ -= pos_;
    pos_ = 0;
  }
  const std::size_t before = buffer_.size();
  // One read may add nothing to buffer_, as when it brings just the mark or half a UTF-16 pair.
  // Reading goes on until the buffer grows or the file ends, so true means new bytes.
  while (buffer_.size() == before) {
    char chunk[4096];
    long long n = platform::ReadFile(fd_, chunk, sizeof chunk);
    if (n < 0) throw EInOutError("Read error: " + platform::LastFileErrorText());
    if (n == 0) {
      end_ = true;
      if (!pending_.empty()) {  // half a UTF-16 unit, or a pair cut short
        pending_.clear();
        buffer_ += "\xEF\xBF\xBD";
        return true;
      }
      return false;
    }
    Append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
// For example, 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}
}  // namespace

void TTextFile::Append(const char* bytes, std::size_t count) {
  if (!started_) {
    // The mark is looked for in the file's first bytes (a read of a regular
    // file gives at least three unless the file is shorter).
    started_ = true;
    auto starts = [&](const char* mark, std::size_t length) {
      return count >= length && std::string(bytes, length) == std::string(mark, length);
    };
    std::size_t skip = 0;
    if (starts("\xEF\xBB\xBF", 3)) {
      mark_ = TTextFileMark::Utf8;
      skip = 3;
    } else if (starts("\xFF\xFE", 2)) {
      mark_ = TTextFileMark::Utf16LE;
      skip = 2;
    } else if (starts("\xFE\xFF", 2)) {
      mark_ = TTextFileMark::Utf16BE;
      skip = 2;
    }
    bytes += skip;
    count -= skip;
  }
  if (mark_ != TTextFileMark::Utf16LE && mark_ != TTextFileMark::Utf16BE) {
    buffer_.append(bytes, count);
    return;
  }
  pending_.append(bytes, count);
  const bool little = mark_ == TTextFileMark::Utf16LE;
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(pending_[at]), b = static_cast<unsigned char>(pending_[at + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  std::size_t at = 0;
  while (at + 2 <= pending_.size()) {
    const unsigned first = unit(at);
    if (first >= 0xD800 && first < 0xDC00) {
      if (at + 4 > pending_.size()) break;  // its second half comes with the next read
      const unsigned second = unit(at + 2);
      if (second >= 0xDC00 && second < 0xE000) {
        // The units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(buffer_, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        at += 4;
        continue;
      }
      // Only the first unit is used up; the next round decodes the one after it, so an ordinary
      // character behind a lone half is kept.
      AppendUtf8(buffer_, 0xFFFD);
    } else {
      AppendUtf8(buffer_, first >= 0xDC00 && first < 0xE000 ? 0xFFFD : first);
    }
    at += 2;
  }
  // At most three bytes stay for the next read: a first half and one byte of its second.
  pending_.erase(0, at);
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
  // With "ab" CR LF at the buffer's start, stop goes from 3 to 2. A CR that ends the file without
  // an LF is dropped too.
  if (stop > pos_ && buffer_[stop - 1] == '\r') --stop;
  if (max_line_ > 0 && stop - pos_ > max_line_) RaiseTooLong(false);
  if (max_file_ > 0 && dropped_ + static_cast<long long>(next) > static_cast<long long>(max_file_)) RaiseTooLong(true);
  std::string line = buffer_.substr(pos_, stop - pos_);
  // At the end of the file next equals pos_, so the empty lines returned there are not counted.
  if (next > pos_) ++line_number_;
  pos_ = scanned_ = next;
  return line;
}

bool TTextFile::Eof() {
  if (fd_ < 0) return true;
  // May read a block, as only Fill can tell whether more follows; after a final LF nothing does,
  // so no extra empty line is announced.
  return pos_ >= buffer_.size() && !Fill();
}

void TTextFile::Close() {
  platform::CloseFile(fd_);
  fd_ = -1;
}
