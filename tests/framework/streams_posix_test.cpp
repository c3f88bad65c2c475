// A read the system refuses raises instead of passing for the end of the
// file: the POSIX fixture (the Windows one is streams_win32_test.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "framework/exception.h"
#include "framework/streams.h"

// The fixture: the command line of a process that has ended, opened
// while it ran (the read then fails with "No such process").
TEST(Streams, FileStreamReadErrorRaisesInsteadOfEndingShort) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  const std::string name = "/proc/" + std::to_string(child) + "/cmdline";
  TFileStream file(name, fmOpenRead | fmShareDenyNone);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  char buf[16];
  try {
    file.Read(buf, sizeof buf);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot read file \"" + name + "\". ", 0), 0u) << e.Message();
  }
}

