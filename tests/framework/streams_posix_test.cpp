// A read the system refuses raises instead of passing for the end of the
// file: the POSIX fixture (the Windows one is streams_win32_test.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/exception.h"
#include "framework/streams.h"
#include "framework/text_file.h"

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

// A named pipe in the settings file's place is refused at once: opening one
// for reading used to wait for a writer for ever. A system file that never
// ends (/proc/self/pagemap, a "regular" file) ends at the bounds.
TEST(TextFile, PipesAreRefusedAndEndlessFilesEndAtTheBounds) {
  const std::string fifo = testing::TempDir() + "tervolin_tf_fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TTextFile f;
  try {
    f.Reset(fifo);
    FAIL() << "a pipe was opened";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Cannot open \"" + fifo + "\": not a regular file");
  }
  ::unlink(fifo.c_str());

  TTextFile endless;
  endless.SetLimits(4096, 65536);
  endless.Reset("/proc/self/pagemap");
  EXPECT_THROW(
      {
        for (int i = 0; i < 100000; ++i) endless.ReadLn();
      },
      EInOutError);
  EXPECT_THROW(TTextFile().Reset("/nonexistent-dir/data.dat"), EInOutError);
}
