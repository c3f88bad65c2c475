// Socket calls before the sockets library was started go through the binding
// table and fail with the stub error. This runs in its own program, because
// the start-up happens once per process.
#include <gtest/gtest.h>

#include "net/exceptions.h"
#include "net/stack.h"
#include "net/ws2_binding.h"

TEST(Ws2Binding, CallsBeforeStartUpRaiseTheStubError) {
  ASSERT_FALSE(StartupDone);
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
  delete stack;

  // Releasing the library (program end) puts every entry back to its resolver.
  ws2::Unload();
  EXPECT_THROW(ws2::socket::Call(platform::AF_INET, platform::SOCK_STREAM, 0), EIdWS2StubError);
}
