// The user interface without a toolkit (tervolin-cli): forms and controls
// hold what the program sets, clicks and closing act as on a screen, and the
// whole quote cycle runs on it, with no toolkit library in the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "framework/sysutils.h"
#include "framework/timer.h"
#include "framework/ui/headless_backend.h"
#include "tests/smtp/smtp_peers.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PeerProcess;

TEST(HeadlessUi, ControlsHoldWhatIsSetAndClicksActAsOnAScreen) {
  THeadlessBackend ui;
  auto* form = new TForm(nullptr);
  int created = 0;
  form->OnCreate = [&](TObject*) { ++created; };
  AdoptForm(form);
  form->SetCaption("Tervolin by Oskwel");
  form->SetBounds(10, 20, 300, 200);
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  EXPECT_EQ(form->ClientWidth(), 300);
  EXPECT_FALSE(form->Visible());

  auto* box = new TCheckBox(form);
  int clicks = 0;
  box->OnClick = [&](TObject*) { ++clicks; };
  box->SimulateClick();
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(clicks, 1);
  box->SetEnabled(false);
  box->SimulateClick();  // a disabled control takes no click
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(clicks, 1);

  auto* edit = new TRichEdit(form);
  edit->SetText(std::string("a\nb\rc\r\nd\0e\x9b", 11));
  EXPECT_EQ(edit->Text(), std::string("a\r\nb\r\nc\r\nd\0e\x9b", 13));
  auto* label = new TLabel(form);
  label->SetBounds(5, 6, 70, 13);
  label->SetCaption("Last SMS at 14:05:09");
  EXPECT_EQ(label->Caption(), "Last SMS at 14:05:09");
  EXPECT_EQ(label->Width(), 70);
  auto* button = new TButton(form);
  button->SetCaption("Start");
  button->OnClick = [&](TObject*) { ++clicks; };
  button->SimulateClick();
  EXPECT_EQ(clicks, 2);

  // Run shows the main form and runs the platform queue (a timer here)
  // until the form closes.
  int closed = 0;
  form->OnClose = [&](TObject*) { ++closed; };
  TTimer closer(nullptr);
  closer.SetInterval(10);
  closer.OnTimer = [&](TObject*) { form->Close(); };
  closer.UpdateTimer();
  Application->Run();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(form->Visible());
}

// The window's cycle, as --once runs it, on no toolkit: the quote from nginx
// is mailed to aiosmtpd and read back with Python's email package.
TEST(HeadlessUi, TheQuoteCycleRunsWithoutAToolkitInTheProcess) {
  testsupport::TempDir dir(testsupport::TempDir::Private);  // the folder of data.dat
  const fs::path old = fs::current_path();
  fs::current_path(dir.Path());
  {
    std::ofstream out("data.dat", std::ios::binary);
    for (const char* line : {"Tervolin", "", "Recipient:", "48600100200@sms.example.com", "", "Interval:", "600000", "",
                             "Sender:", "tervolin@example.com", "", "SMTP server:", "127.0.0.1", "", "User:", "user",
                             "", "Password:", "secret"})
      out << line << "\r\n";
  }
  fs::permissions("data.dat", fs::perms::owner_read | fs::perms::owner_write);  // the user's alone
  SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(14, 5, 9, 0); });
  PeerProcess nginx({PeerProcess::Python(), PeerProcess::PeersDir() + "/http_nginx.py", "--lifetime", "60"});
  smtptest::Sink sink("user", "secret");
  {
    THeadlessBackend ui;
    auto* form = new TForm1(nullptr);
    AdoptForm(form);  // reads data.dat
    form->QuotePageUrl = "http://127.0.0.1:" + std::to_string(nginx.Port()) + QuotePagePath;
    form->IdSMTP1->SetPort(sink.Port());
    std::ostringstream out, err;
    EXPECT_EQ(RunCycleOnce(form, out, err), 0) << err.str();
    EXPECT_EQ(out.str(),
              "text: _2345,67_+1,23%_14:05:09\ncaption: Last SMS at " + TimeToStr(EncodeTime(14, 5, 9, 0)) + "\n");
    EXPECT_EQ(err.str(), "");
  }
  ASSERT_EQ(sink.MessageCount(), 1);
  const smtptest::Parsed mail = smtptest::ParseWithPython(sink.Message(1));
  EXPECT_EQ(mail.parts.at(0).payload, "_2345,67_+1,23%_14:05:09\r\n");

  // Neither the toolkit nor the secret store's libraries (loaded only when a
  // secret is used; the password here is in data.dat).
  std::ifstream maps("/proc/self/maps");
  std::string line, loaded;
  while (std::getline(maps, line))
    if (line.find("libQt") != std::string::npos || line.find("libsecret") != std::string::npos) loaded = line;
  EXPECT_EQ(loaded, "") << "mapped";
  SetClockForTesting(nullptr);
  fs::current_path(old);
}

}  // namespace
