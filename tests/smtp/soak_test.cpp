// Many quote cycles in one process, through the window (offscreen), against
// nginx serving the quote page and aiosmtpd taking the mail: open
// descriptors and resident memory must stay flat. The suite runs a short
// soak (200 cycles); bench/soak.sh runs a long one (TERVOLIN_SOAK_CYCLES).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/unit1.h"
#include "framework/sysutils.h"
#include "tests/app/ui_fixture.h"
#include "tests/smtp/app_mailing_fixture.h"
#include "tests/smtp/process_figures.h"
#include "tests/smtp/smtp_peers.h"

using processfigures::OpenDescriptors;
using processfigures::StatusKib;
using testsupport::PeerProcess;
namespace fs = std::filesystem;

namespace {

int Cycles() {
  const char* text = std::getenv("TERVOLIN_SOAK_CYCLES");
  return text ? std::atoi(text) : 200;
}

}  // namespace

TEST(Soak, CyclesKeepDescriptorsAndMemoryFlat) {
  smtptest::TempDir dir(smtptest::TempDir::Private);  // the folder of data.dat
  const fs::path oldDir = fs::current_path();
  fs::current_path(dir.Path());
  apptest::WriteSettings("127.0.0.1");
  const int cycles = Cycles();
  PeerProcess nginx({PeerProcess::Python(), PeerProcess::PeersDir() + "/http_nginx.py", "--lifetime",
                     std::to_string(60 + cycles / 2)});
  // The sink as smtptest::Sink starts it, with a lifetime to match the run.
  smtptest::TempDir mail;
  PeerProcess sink({PeerProcess::Python(), PeerProcess::PeersDir() + "/smtp_sink.py", "--user", "user", "--password",
                    "secret", "--dir", mail.Path(), "--lifetime", std::to_string(60 + cycles / 2)});
  auto form = std::make_unique<TForm1>(nullptr);
  form->DoCreate();
  form->QuotePageUrl = "http://127.0.0.1:" + std::to_string(nginx.Port()) + QuotePagePath;
  form->IdSMTP1->SetPort(sink.Port());
  ErrorBoxCatcher boxes;
  auto cycle = [&] {
    form->SetCaption("before");
    form->Button1->SimulateClick();
    return form->Caption().rfind("Last SMS at ", 0) == 0;
  };

  // Warm up: the first cycles fill caches and pools once.
  const int warmUp = 20;
  for (int i = 0; i < warmUp; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
  const int fdsBefore = OpenDescriptors();
  const long rssBefore = StatusKib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < cycles; ++i) failed += cycle() ? 0 : 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int fdsAfter = OpenDescriptors();
  const long rssAfter = StatusKib("VmRSS");
  std::printf("soak: %d cycles in %.1f s (%.1f ms each), %d failed\n", cycles, seconds, seconds * 1000 / cycles,
              failed);
  std::printf("soak: open descriptors %d -> %d, resident memory %ld -> %ld KiB\n", fdsBefore, fdsAfter, rssBefore,
              rssAfter);

  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(fdsAfter, fdsBefore);
  // Flat: a leak of 6 KiB a cycle shows over 200 cycles, of 0.2 KiB over
  // 10,000. Under the address sanitizer its leak check at exit stands in.
  if (!processfigures::kFreedMemoryIsQuarantined) {
    EXPECT_LT(rssAfter - rssBefore, 1024 + cycles / 10);
  }
  form.reset();
  fs::current_path(oldDir);
}
