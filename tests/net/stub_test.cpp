// Socket calls before the sockets library was started go through the binding
// table and fail with the stub error. This runs in its own program, because
// the start-up happens once per process.
#include <gtest/gtest.h>

#include "net/exceptions.h"
#include "net/stack.h"
#include "net/ws2_binding.h"

namespace {
// An entry for a function the sockets library does not export.
inline constexpr char kMissingName[] = "NoSuchSocketCall";
using MissingEntry = ws2::Entry<kMissingName, &platform::gethostname>;
}  // namespace

TEST(Ws2Binding, CallsBeforeStartUpRaiseTheStubError) {
  ASSERT_FALSE(StartupDone);
  // A sockets library that is not there: the load error with the system's number and text.
  try {
    platform::WSAData data;
    ws2::StartupFrom("NO_SUCH_SOCKETS.DLL", 0x0202, &data);
    FAIL();
  } catch (const EIdWS2StubError& e) {
    EXPECT_EQ(e.Title(), "Error on loading Winsock2 library (NO_SUCH_SOCKETS.DLL)");
    EXPECT_EQ(e.Win32Error(), 126);  // the module was not found
    EXPECT_FALSE(e.Win32ErrorText().empty());
    EXPECT_EQ(e.Message(), e.Title() + ": " + e.Win32ErrorText());
  }
  EXPECT_FALSE(ws2::LibraryLoaded());
  try {
    ws2::socket::Call(platform::AF_INET, platform::SOCK_STREAM, 0);
    FAIL();
  } catch (const EIdWS2StubError& e) {
    EXPECT_EQ(e.Title(), "Error on call Winsock2 library function socket");
    EXPECT_EQ(e.Win32Error(), 10093);
    EXPECT_EQ(e.Message().rfind("Error on call Winsock2 library function socket: ", 0), 0u);
  }
  EXPECT_THROW(ws2::WSAGetLastError::Call(), EIdWS2StubError);
  int count = 0;
  const char* const* names = ws2::EntryNames(&count);
  EXPECT_EQ(count, 30);
  EXPECT_STREQ(names[0], "WSACleanup");
  EXPECT_STREQ(names[count - 1], "TransmitFile");

  // After the start-up (the first stack), the same entries work.
  TIdStack* stack = CreateStack();
  EXPECT_TRUE(StartupDone);
  TIdStackSocketHandle s = stack->OpenSocket(Id_SOCK_STREAM, 0);
  EXPECT_NE(s, Id_INVALID_SOCKET);
  stack->SockClose(s);

  // A function the library does not have fails when it is first called.
  char name[64];
  try {
    MissingEntry::Call(name, static_cast<int>(sizeof name));
    FAIL();
  } catch (const EIdWS2StubError& e) {
    EXPECT_EQ(e.Title(), "Error on call Winsock2 library function NoSuchSocketCall");
    EXPECT_EQ(e.Win32Error(), 127);  // the procedure was not found
    EXPECT_FALSE(e.Win32ErrorText().empty());
  }
  delete stack;

  // Releasing the library (program end) puts every entry back to its resolver.
  ws2::Unload();
  EXPECT_THROW(ws2::socket::Call(platform::AF_INET, platform::SOCK_STREAM, 0), EIdWS2StubError);
}
