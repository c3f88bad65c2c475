// A read the system refuses raises instead of passing for the end of the
// file: the Windows fixture (the POSIX one is streams_posix_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "framework/exception.h"
#include "framework/streams.h"

// The fixture: the client end of a named pipe whose server has cut it off
// (the read then fails with "pipe not connected", which is no end of file).
TEST(Streams, FileStreamReadErrorRaisesInsteadOfEndingShort) {
  const std::string name = "\\\\.\\pipe\\tervolin_read_error_" + std::to_string(::GetCurrentProcessId());
  HANDLE server =
      ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  {
    TFileStream file(name, fmOpenRead | fmShareDenyNone);
    ASSERT_TRUE(::DisconnectNamedPipe(server));
    char buf[16];
    try {
      file.Read(buf, sizeof buf);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message().rfind("Cannot read file \"" + name + "\". ", 0), 0u) << e.Message();
    }
  }
  ::CloseHandle(server);
}
