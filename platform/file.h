// Files by descriptor: the few calls the run-time library's file streams and
// text files need. Failures return -1 and leave a readable reason in
// LastFileErrorText().
#pragma once

#include <string>

namespace platform {

enum class FileAccess { Read, Write, ReadWrite };
// Opens an existing file. Share modes are accepted for the Windows build; on
// POSIX any number of readers and writers may share a file anyway.
int OpenFile(const std::string& name, FileAccess access);
// Opens an existing regular file for reading without ever waiting in the
// open: a named pipe, a device or a directory in its place is refused (-1),
// judged on the opened file itself, so a name swapped after some earlier
// check cannot slip one in. `notFound`, when given, tells a missing file.
int OpenRegularFile(const std::string& name, bool* notFound = nullptr);
// Creates a file, or empties an existing one, for reading and writing.
int CreateFile(const std::string& name);
long long ReadFile(int fd, void* buffer, long long count);  // 0 at the end
long long WriteFile(int fd, const void* buffer, long long count);
long long SeekFile(int fd, long long offset, int origin);  // 0 begin, 1 current, 2 end
bool TruncateFile(int fd, long long size);
void CloseFile(int fd);
bool FileExists(const std::string& name);
bool DeleteFile(const std::string& name);
std::string LastFileErrorText();

// Who besides its owner may read or change a file: the permission bits
// (mode & 07777) of the file `name` (a link followed) and of the folder that
// holds it. `known` is false when the file cannot be examined (its opening
// says why), and on Windows, where a file in the user's profile takes the
// profile's access list.
struct FileModes {
  bool known = false;
  unsigned file = 0;
  unsigned folder = 0;
};
FileModes GetFileModes(const std::string& name);

}  // namespace platform
